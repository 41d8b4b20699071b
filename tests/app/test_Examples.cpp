// The example model files: exactly what the example generator writes, and sound as a user
// would judge them (published structure, background sane over the whole pattern).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Delmora/core/CIF.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/io/CrystalFromCif.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternBackground.h"
#include "support/ModelObjectsForTests.h"

using namespace Delmora;

namespace
{
// Binary mode keeps the bytes as stored, so the comparison of example files is exact. A file that
// can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& name)
{
   std::ifstream f(name.c_str(), std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

// The sorted set makes the result independent of the order in which readdir returns entries. A
// directory that can't be opened gives an empty set.
std::set<std::string> XmlFilesIn(const std::string& dir)
{
   std::set<std::string> names;
   if (DIR* d = opendir(dir.c_str()))
   {
      while (const dirent* e = readdir(d))
      {
         const std::string n(e->d_name);
         // The size test comes first because n.size() - 4 would wrap around for shorter names; it
         // also leaves out a file called just ".xml".
         if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) names.insert(n);
      }
      closedir(d);
   }
   return names;
}

// The save date is the only part that differs between two runs.
std::string WithoutDate(const std::string& text)
{
   // Only the text between the quotes is dropped, so the tag itself is still compared: a missing
   // or renamed root tag shows up as a difference.
   return std::regex_replace(text, std::regex("<Delmora Date=\"[^\"]*\">"), "<Delmora Date=\"\">");
}
} // namespace

TEST(Examples, CommittedFilesAreExactlyWhatTheGeneratorWrites)
{
   char tmpl[] = "/tmp/tarsel-examples-XXXXXX";
   // mkdtemp replaces the XXXXXX in place, so tmpl must be a writable array and dir can be copied
   // from it only afterwards.
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   const std::string dir = tmpl;
   // The log goes into the same folder as the examples; its .txt ending keeps it out of the set of
   // names compared below.
   const std::string cmd = "cd '" + dir + "' && TARSEL_SIMD=sse2 '" +
                           std::string(TARSEL_MAKE_EXAMPLES) + "' '" +
                           std::string(TARSEL_SHARED_DATA) + "' '" + dir + "' > log.txt 2>&1";
   const int status = std::system(cmd.c_str());
   // WEXITSTATUS means something only after a normal exit, hence the order. A failure returns
   // here, before the folder is removed, so the log stays on disk too.
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir + "/log.txt");
   const std::set<std::string> written = XmlFilesIn(dir), committed = XmlFilesIn(TARSEL_EXAMPLES);
   // Two empty sets would compare equal and the loop below would check nothing.
   ASSERT_FALSE(written.empty());
   EXPECT_EQ(written, committed)
      << "every example written is committed, and every committed one is written";
   // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files.
   for (const std::string& name : written)
      EXPECT_TRUE(WithoutDate(ReadFile(dir + "/" + name)) ==
                  WithoutDate(ReadFile(std::string(TARSEL_EXAMPLES) + "/" + name)))
         << name << " differs from what the generator writes; regenerate with: TARSEL_SIMD=sse2 "
         << "build/app/tarsel-make-examples ../shared/data examples";
   std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Examples, PbSO4HoldsThePublishedStructureAndASaneBackground)
{
   // The registries are global: objects left by an earlier test would upset the counts of 1 and
   // the meaning of index 0.
   tarsel_test::DeleteAllModelObjects();
   XMLLoadAllObjects(std::string(TARSEL_EXAMPLES) + "/pbso4.xml");
   ASSERT_EQ(gCrystalRegistry.GetCount(), 1);
   ASSERT_EQ(gPowderPatternRegistry.GetCount(), 1);
   const Crystal& example = gCrystalRegistry.GetObj(0);

   // Sites as published (the profile fit does not move the atoms).
   std::ifstream in((std::string(TARSEL_SHARED_DATA) + "/cif/PbSO4-Wyckoff.cif").c_str());
   const CifFile cif(in, "PbSO4-Wyckoff.cif");
   const std::vector<Crystal*> published = CrystalFromCif(cif);
   ASSERT_EQ(published.size(), 1u);
   // The loop uses one index for both crystals, so equal counts are a precondition, and the atoms
   // must also come in the same order.
   ASSERT_EQ(example.GetNbScatterer(), published[0]->GetNbScatterer());
   for (int i = 0; i < example.GetNbScatterer(); ++i)
   {
      const Scatterer& a = example.GetScatterer(i);
      const Scatterer& b = published[0]->GetScatterer(i);
      EXPECT_EQ(a.GetName(), b.GetName());
      // Exact equality, without tolerance: the coordinates read from the model file must give the
      // same values as those read from the CIF.
      EXPECT_EQ(a.GetX(), b.GetX()) << a.GetName();
      EXPECT_EQ(a.GetY(), b.GetY()) << a.GetName();
      EXPECT_EQ(a.GetZ(), b.GetZ()) << a.GetName();
   }

   // Background points over the whole pattern stay within the observed intensities, also
   // beyond the fitted range (a user who raises the resolution limit gets a sane curve).
   const PowderPattern& pattern = gPowderPatternRegistry.GetObj(0);
   const RealVector& obs = pattern.GetPowderPatternObs();
   const REAL maxObs = *std::max_element(obs.data(), obs.data() + obs.numElements());
   // The cast gives null for other kinds of component, which are skipped; with several backgrounds
   // the last one is kept.
   const PowderPatternBackground* background = nullptr;
   for (int i = 0; i < pattern.GetNbPowderPatternComponent(); ++i)
      if (const auto* b =
             dynamic_cast<const PowderPatternBackground*>(&pattern.GetPowderPatternComponent(i)))
         background = b;
   ASSERT_NE(background, nullptr);
   const RealVector& x = background->GetInterpX();
   // This also makes the index of the last point valid in the next check.
   ASSERT_GT(x.numElements(), 10);
   // The positions are in radians: 150 degrees is about 2.618.
   EXPECT_GT(x(x.numElements() - 1) * RAD2DEG, 150) << "points cover the whole pattern";
   for (int32_t i = 0; i < x.numElements(); ++i)
   {
      const REAL y = background->GetInterpIntensity()(i);
      EXPECT_GT(y, 0) << "at " << x(i) * RAD2DEG << " degrees";
      EXPECT_LT(y, maxObs) << "at " << x(i) * RAD2DEG << " degrees";
   }
   tarsel_test::DeleteAllModelObjects();
}
