// Whole-file load: round trips (plain and gzip), dispatch, and clear errors for files
// that are missing, empty, truncated, damaged or not model files.
#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/powder/PowderPatternDiffraction.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/io/XMLFile.h"
#include "support/XMLTestSupport.h"

using namespace Delmora;
using tarsel_test::Body;
using tarsel_test::ErrorOf;
using tarsel_test::Contains;
using tarsel_test::Gunzip;

namespace
{
// Adds nothing to its base, but gives these tests a suite name and is also the base of the
// parameterised fixture below, which thus shares the same set-up.
class XMLLoad : public tarsel_test::ModelFileTest
{
};

// Two crystals of the same name (one with powers of both kinds, atoms, a dummy atom and
// both tables), a third crystal and an optimiser refining the first one.
void BuildModel()
{
   // Angles are in radians: 1.75 is about 100.3 degrees, between two right angles as this
   // monoclinic group needs. Creation order matters in this function, because the tests find the
   // crystals by index: c is 0, twin is 1 and other is 2.
   Crystal* c = new Crystal(8.5f, 9, 150, REAL(M_PI / 2), REAL(1.75), REAL(M_PI / 2), "P 1 21/c 1");
   c->SetName("same");
   ScatteringPowerAtom* ca = new ScatteringPowerAtom("Ca", "Ca", 0.6f);
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 1.1f);
   c->InsertScatteringPower(ca);
   c->InsertScatteringPower(o);
   c->InsertScatteringPower(new ScatteringPowerSphere());
   c->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "Ca1", ca, 0));
   c->InsertScatterer(new Atom(0.4f, 0.5f, 0.6f, "O1", o, 0.5f));
   c->InsertScatterer(new Atom(0.7f, 0.8f, 0.9f, "X", nullptr));
   c->SetAntiBumpDistance(*o, *o, 2.5f);
   // The extra argument makes this entry differ from the O-O one above, so the table holds both a
   // defaulted and an explicit flag.
   c->SetAntiBumpDistance(*ca, *o, 1.8f, false);
   c->SetBondValenceR0(*ca, *o, 1.967f);
   Crystal* twin = new Crystal(5, 5, 5, "F m -3 m");
   twin->SetName("same");
   twin->InsertScatteringPower(new ScatteringPowerAtom("Na", "Na"));
   Crystal* other = new Crystal(3, 4, 5, "P 2 2 2");
   // The name holds characters that have a meaning in XML, so it only survives a round trip if it
   // is escaped on writing and decoded on reading.
   other->SetName("other <&> \"quoted\"");
   MonteCarloObj* mc = new MonteCarloObj("annealing");
   // The refined crystal is other, at index 2; the tests compare addresses against that index.
   mc->AddRefinedObject(*other);

   // Single-crystal data: a plain list on the second crystal named "same", a grouped list.
   auto vec = [](std::initializer_list<double> v)
   {
      RealVector r(int32_t(v.size()));
      int32_t i = 0;
      for (const double x : v) r(i++) = REAL(x);
      return r;
   };
   DiffractionDataSingleCrystal* plain = new DiffractionDataSingleCrystal(*twin);
   plain->SetName("plain");
   // The vectors run in parallel, entry i of each belonging to reflection i. Read downwards, the
   // first three give 1 1 1, then 1 1 -1, then 2 0 0.
   plain->SetReflections(vec({1, 1, 2}), vec({1, 1, 0}), vec({1, -1, 0}), vec({10, 20, 30}),
                         vec({1, 2, 3}));
   // Weights are given by position, in the order of the reflections above, so they are set before
   // the sort can change that order.
   plain->SetWeight(vec({0.5, 0.25, 1}));
   plain->SortReflections();
   DiffractionDataSingleCrystal* grouped = new DiffractionDataSingleCrystal(*c);
   grouped->SetName("grouped");
   LongVector groups(3);
   // The first two reflections share group 0 and the third is alone in group 1. That is why the
   // vectors per reflection hold three values below, while those per group, such as 40 and 9, hold
   // two.
   groups(0) = 0;
   groups(1) = 0;
   groups(2) = 1;
   grouped->SetGroupedReflections(vec({1, 0, 1}), vec({0, 1, 1}), vec({0, 0, 1}), vec({0, 0, 0}),
                                  vec({0, 0, 0}), vec({1, 1, 1}), groups, vec({40, 9}), vec({2, 3}),
                                  vec({0.25, 0.1}));
}

// Names in registry order with duplicates kept, so one comparison checks the count, the order and
// the names together.
std::vector<std::string> CrystalNames()
{
   std::vector<std::string> names;
   for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i)
      names.push_back(gCrystalRegistry.GetObj(i).GetName());
   return names;
}

} // namespace

// The parameter is the file extension, which decides between a plain and a compressed save.
class XMLLoadRoundTrip : public XMLLoad, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(XMLLoadRoundTrip, SaveLoadSaveGivesTheSameFile)
{
   const std::string first = Path(std::string("first") + GetParam());
   const std::string second = Path(std::string("second") + GetParam());
   const bool gzip = std::string(GetParam()).find(".gz") != std::string::npos;
   BuildModel();
   const std::vector<std::string> names = CrystalNames();
   const tarsel_test::RoundTrip t = tarsel_test::SaveLoadSave(first, second);
   const std::string& a = t.first;
   const std::string& b = t.second;
   // The same three names, not six: the objects saved first are gone by the time the file is
   // loaded.
   EXPECT_EQ(CrystalNames(), names);
   ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 1);
   EXPECT_EQ(gOptimizationObjRegistry.GetObj(0).GetName(), "annealing");
   // Comparing addresses shows that the optimiser refers to the loaded crystal itself and not to a
   // copy. The cast is needed because the list holds references to the base class.
   EXPECT_EQ(&gOptimizationObjRegistry.GetObj(0).GetRefinedObjList().GetObj(0),
             static_cast<RefinableObj*>(&gCrystalRegistry.GetObj(2)));
   ASSERT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 2);
   // Crystals 0 and 1 are both named "same" and this data was built on the second, so the name
   // alone is not enough to restore the link.
   EXPECT_EQ(&gDiffractionDataSingleCrystalRegistry.GetObj(0).GetCrystal(),
             &gCrystalRegistry.GetObj(1));
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetObj(1).GetNbGroup(), 2);
   // Two empty bodies would compare equal, so this has to hold before the comparison means
   // anything.
   ASSERT_FALSE(Body(a).empty());
   EXPECT_EQ(Body(a), Body(b));
   // The closing tag has 10 characters; finding its last occurrence at size minus 10 means that
   // nothing follows it.
   EXPECT_EQ(a.rfind("</Delmora>"), a.size() - 10);
   if (gzip)
   {
      const std::string raw = tarsel_test::ReadFile(first);
      ASSERT_GE(raw.size(), 2u);
      // The bytes 1f 8b open every gzip file. The casts matter where char is signed: there 0x8b
      // would read as -117 and not match 139.
      EXPECT_EQ((unsigned char)raw[0], 0x1f);
      EXPECT_EQ((unsigned char)raw[1], 0x8b);
   }
   // The stream forms give the same text.
   EXPECT_EQ(Body(tarsel_test::SaveToString()), Body(a));
}

// What a load and a run leave behind is freed in an order where no object outlives what it
// uses (the sanitizer build checks the order; the counts check that nothing stays).
TEST_F(XMLLoad, DeleteAllObjectsFreesEveryTopLevelObjectAndWhatTheyOwn)
{
   // Objects that are not part of the model may already be in this registry, so the count is
   // compared with its starting value at the end and not with zero.
   const int32_t refinable = gRefinableObjRegistry.GetCount();
   BuildModel();
   PowderPattern* pattern = new PowderPattern;
   PowderPatternDiffraction* phase = new PowderPatternDiffraction;
   phase->SetCrystal(gCrystalRegistry.GetObj(0));
   pattern->AddComponent(*phase);
   // This component belongs to no pattern, so deleting the patterns cannot free it; it has to be
   // reached in another way.
   PowderPatternDiffraction* orphan = new PowderPatternDiffraction;
   orphan->SetCrystal(gCrystalRegistry.GetObj(1));
   // Loading adds to what exists, so the model is now there twice: 3 + 3 crystals and 1 + 1
   // patterns. The deletion then has to cope with built and loaded objects side by side.
   tarsel_test::LoadString(tarsel_test::SaveToString());
   ASSERT_EQ(gCrystalRegistry.GetCount(), 6);
   ASSERT_EQ(gPowderPatternRegistry.GetCount(), 2);

   DeleteAllObjects();
   EXPECT_EQ(gOptimizationObjRegistry.GetCount(), 0);
   EXPECT_EQ(gPowderPatternRegistry.GetCount(), 0);
   EXPECT_EQ(gPowderPatternComponentRegistry.GetCount(), 0);
   EXPECT_EQ(gDiffractionDataSingleCrystalRegistry.GetCount(), 0);
   EXPECT_EQ(gCrystalRegistry.GetCount(), 0);
   EXPECT_EQ(gScattererRegistry.GetCount(), 0);
   EXPECT_EQ(gScatteringPowerRegistry.GetCount(), 0);
   EXPECT_EQ(gRefinableObjRegistry.GetCount(), refinable);
   DeleteAllObjects(); // nothing left: a second call does nothing
   EXPECT_EQ(gCrystalRegistry.GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, XMLLoadRoundTrip, ::testing::Values(".xml", ".xml.gz"));

TEST_F(XMLLoad, DispatchSkipsWhatComesBeforeTheRootAndReadsWhatFollowsIt)
{
   // Each part has its own rule. Elements before the root are ignored, an unknown element is
   // skipped together with the crystal nested in it, a stray end tag does no harm, and elements
   // after the root are read. So "inside" and "after" remain, while "before" and "nested" do not
   // appear.
   tarsel_test::LoadString(
      "junk 1 2 3 <Crystal Name=\"before\"></Crystal> <GlobalOptimObj Name=\"before\"/>\n"
      "<Delmora Date=\"x\">\n"
      "  <Unknown Name=\"u\"><Crystal Name=\"nested\"></Crystal></Unknown>\n"
      "  </Stray>\n"
      "  <Crystal Name=\"inside\" SpaceGroup=\"P1\"></Crystal>\n"
      "</Delmora>\n"
      "<Crystal Name=\"after\"/>\n"
      "<GlobalOptimObj Name=\"after\"></GlobalOptimObj>\n");
   EXPECT_EQ(CrystalNames(), (std::vector<std::string>{"inside", "after"}));
   ASSERT_EQ(gOptimizationObjRegistry.GetCount(), 1);
   EXPECT_EQ(gOptimizationObjRegistry.GetObj(0).GetName(), "after");
   EXPECT_TRUE(tarsel_test::AnyMessageContains("skipping the unknown element \"Unknown\""));
}

TEST_F(XMLLoad, LoadingAddsToTheObjectsThatExist)
{
   BuildModel();
   const std::string text = tarsel_test::SaveToString();
   tarsel_test::LoadString(text);
   // Three crystals were built and three were read. The loaded copy of the refined crystal is
   // therefore at 3 + 2 = 5, while its older namesake is still at index 2.
   EXPECT_EQ(gCrystalRegistry.GetCount(), 6);
   EXPECT_EQ(gOptimizationObjRegistry.GetCount(), 2);
   // The second optimiser refines the crystal read with it, not the older one.
   EXPECT_EQ(&gOptimizationObjRegistry.GetObj(1).GetRefinedObjList().GetObj(0),
             static_cast<RefinableObj*>(&gCrystalRegistry.GetObj(5)));
}

TEST_F(XMLLoad, FailingElementIsDroppedAndEarlierObjectsStay)
{
   const std::string text = "<Delmora>\n"
                            "  <Crystal Name=\"good\" SpaceGroup=\"P1\"></Crystal>\n"
                            "  <Crystal Name=\"bad\" SpaceGroup=\"P1\">\n"
                            "    <Atom Name=\"C1\" ScattPow=\"C\"></Atom>\n"
                            "  </Crystal>\n"
                            "  <Crystal Name=\"never\" SpaceGroup=\"P1\"></Crystal>\n"
                            "</Delmora>";
   tarsel_test::WriteFile("model.xml", text);
   const std::string error = ErrorOf([] { XMLLoadAllObjects(std::string("model.xml")); });
   EXPECT_TRUE(Contains(error, "file \"model.xml\", line 4: ")) << error;
   EXPECT_TRUE(Contains(error, "Atom \"C1\": no scattering power named \"C\"")) << error;
   EXPECT_EQ(CrystalNames(), std::vector<std::string>{"good"});
   // The stream form says the same, with the line.
   tarsel_test::DeleteAllModelObjects();
   // The registries were emptied just before, so the "good" found below comes from this load and
   // not from the one by file name.
   const std::string streamError = ErrorOf([&] { tarsel_test::LoadString(text); });
   EXPECT_TRUE(Contains(streamError, "line 4: ")) << streamError;
   EXPECT_EQ(CrystalNames(), std::vector<std::string>{"good"});
}

TEST_F(XMLLoad, UnreadableFilesGiveClearErrors)
{
   BuildModel();
   ASSERT_TRUE(XMLSaveAllObjects(std::string("good.xml")));
   ASSERT_TRUE(XMLSaveAllObjects(std::string("good.xml.gz")));
   tarsel_test::DeleteAllModelObjects();
   const std::string good = tarsel_test::ReadFile("good.xml");
   const std::string gz = tarsel_test::ReadFile("good.xml.gz");
   tarsel_test::WriteFile("empty.xml", "");
   tarsel_test::WriteFile("noroot.xml", "<Crystal Name=\"a\"></Crystal>\n");
   // Half of the text ends inside some element, whereas the next file loses only the 10 characters
   // of the root's closing tag. The first must complain about an open element and the second about
   // the root.
   tarsel_test::WriteFile("truncated.xml", good.substr(0, good.size() / 2));
   tarsel_test::WriteFile("unclosed.xml", good.substr(0, good.size() - 10));
   tarsel_test::WriteFile("plain.xml.gz", good);
   tarsel_test::WriteFile("truncated.xml.gz", gz.substr(0, gz.size() / 2));
   std::string damaged = gz;
   // Flips bits in every seventh byte, but leaves the 10-byte gzip header and the 8-byte trailer
   // intact. The file is thus still recognised as gzip, and the fault lies in the compressed data.
   for (std::size_t i = 20; i < damaged.size() - 8; i += 7) damaged[i] = char(damaged[i] ^ 0x5a);
   tarsel_test::WriteFile("damaged.xml.gz", damaged);
   tarsel_test::WriteFile("empty.xml.gz", "");
   std::string binary;
   // A fixed formula gives the same bytes on each run: 13, then 252, and so on. As 7919 is odd,
   // any 256 bytes in a row contain every byte value once.
   for (int i = 0; i < 5000; ++i) binary += char((i * 7919 + 13) % 256);
   tarsel_test::WriteFile("binary.xml", binary);

   const struct
   {
      const char* file;
      const char* message;
   } cases[] = {
      {"missing.xml", "cannot open file \"missing.xml\": No such file or directory"},
      {"missing.xml.gz", "cannot open file \"missing.xml.gz\": No such file or directory"},
      {"empty.xml", "no \"Delmora\" root tag"},
      {"noroot.xml", "no \"Delmora\" root tag"},
      {"binary.xml", "file \"binary.xml\""},
      {"truncated.xml", "end of input before the closing tag"},
      {"unclosed.xml", "end of input before </Delmora>"},
      {"plain.xml.gz", "file \"plain.xml.gz\" is not gzip-compressed"},
      {"empty.xml.gz", "file \"empty.xml.gz\" is not gzip-compressed"},
      {"truncated.xml.gz", "damaged or truncated gzip data"},
      {"damaged.xml.gz", "damaged or truncated gzip data"},
   };
   // Each message must give both the reason and the file name. For binary.xml only the file is
   // asked for, as the reason depends on what the reader makes of the bytes.
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.file);
      const std::string error = ErrorOf([&] { XMLLoadAllObjects(std::string(tc.file)); });
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      EXPECT_TRUE(Contains(error, tc.file)) << error;
      // A cut file may have delivered complete objects before its error, so they are removed
      // before the next case.
      tarsel_test::DeleteAllModelObjects();
   }
}

TEST_F(XMLLoad, EveryPrefixOfAFileLoadsOrFailsCleanly)
{
   BuildModel();
   const std::string text = tarsel_test::SaveToString();
   tarsel_test::DeleteAllModelObjects();
   // No model save for each of the many exceptions below.
   const bool oldGuard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   int failures = 0, successes = 0;
   // An even length grows by 97 and an odd one by 1, which gives 0, 97, 98, 195, 196 and so on:
   // pairs of neighbouring lengths spread over the text, without trying every one.
   for (std::size_t n = 0; n <= text.size(); n += (n % 2 == 0 ? 97 : 1))
   {
      const std::string error = ErrorOf([&] { tarsel_test::LoadString(text.substr(0, n)); });
      (error.empty() ? successes : failures)++;
      tarsel_test::DeleteAllModelObjects();
   }
   {
      // The steps above may jump over the full length, so the complete text gets a load of its
      // own, which must succeed.
      const std::string error = ErrorOf([&] { tarsel_test::LoadString(text); });
      EXPECT_EQ(error, "");
      tarsel_test::DeleteAllModelObjects();
   }
   // The flag is global, so it goes back to its old value for the tests that run later in the same
   // process.
   gDelmoraExceptionSaveGuard = oldGuard;
   // Guards against a loop that tests almost nothing: more than 60 failures need a text of at
   // least 2940 characters.
   EXPECT_GT(failures, 60);
   // Only a prefix that holds the root's closing tag loads.
   EXPECT_LE(successes, 2);
}

TEST_F(XMLLoad, MutatedFilesLoadOrFailCleanly)
{
   // A small model, so that the many loads stay fast.
   Crystal* c = new Crystal(4, 5, 6, "P1");
   c->SetName("small");
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O");
   c->InsertScatteringPower(o);
   c->InsertScatterer(new Atom(0.1f, 0.2f, 0.3f, "O1", o));
   c->SetAntiBumpDistance(*o, *o, 1.5f);
   MonteCarloObj* mc = new MonteCarloObj("opt");
   mc->AddRefinedObject(*c);
   const std::string text = tarsel_test::SaveToString();
   tarsel_test::DeleteAllModelObjects();
   const bool oldGuard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   // The fixed seed repeats the same mutations with the same C library, so a trial that fails can
   // be run again.
   std::srand(12345);
   // Characters that mean something in tags, attributes, entities or numbers, and so are more
   // likely than random bytes to reach unusual paths of the reader.
   const char replacements[] = "<>/\"= \n0.-e9xA&;";
   for (int trial = 0; trial < 300; ++trial)
   {
      std::string mutated = text;
      // The remainder keeps the position inside the text. The three kinds below put in a character
      // from the list, erase 1 to 20 characters (fewer near the end), or put in any byte.
      const std::size_t at = std::size_t(std::rand()) % mutated.size();
      const int kind = std::rand() % 3;
      if (kind == 0)
         mutated[at] = replacements[std::size_t(std::rand()) % (sizeof(replacements) - 1)];
      else if (kind == 1)
         mutated.erase(at, 1 + std::size_t(std::rand()) % 20);
      else
         mutated[at] = char(std::rand() % 256);
      // The result is ignored on purpose, since a mutation may leave a valid file. What counts is
      // that each load returns, with or without an error.
      ErrorOf([&] { tarsel_test::LoadString(mutated); });
      tarsel_test::DeleteAllModelObjects();
   }
   gDelmoraExceptionSaveGuard = oldGuard;
}

TEST_F(XMLLoad, FuzzCorpusGivesClearErrors)
{
   const std::string folder = std::string(TARSEL_TEST_DATA) + "/xml";
   DIR* d = opendir(folder.c_str());
   ASSERT_NE(d, nullptr) << folder;
   std::vector<std::string> files;
   while (dirent* e = readdir(d))
   {
      const std::string n = e->d_name;
      // The prefix of the name states the expected result, so a new case needs only a file: "ok-"
      // must load without an error, "bad-" must fail with a message that gives the file and a
      // line.
      if (n.rfind("ok-", 0) == 0 || n.rfind("bad-", 0) == 0) files.push_back(n);
   }
   closedir(d);
   // Without a minimum, a folder with no matching names would let the test pass without loading
   // anything.
   ASSERT_GE(files.size(), 8u);
   const bool oldGuard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   for (const std::string& f : files)
   {
      SCOPED_TRACE(f);
      const std::string error = ErrorOf([&] { XMLLoadAllObjects(folder + "/" + f); });
      if (f.rfind("ok-", 0) == 0)
         EXPECT_EQ(error, "");
      else
      {
         EXPECT_TRUE(Contains(error, "file \"" + folder + "/" + f + "\"")) << error;
         EXPECT_TRUE(Contains(error, ", line ")) << error;
      }
      tarsel_test::DeleteAllModelObjects();
   }
   gDelmoraExceptionSaveGuard = oldGuard;
}

TEST_F(XMLLoad, UnwritableGzipSaveIsReportedAndKeepsNothingBehind)
{
   BuildModel();
   testing::internal::CaptureStdout();
   // The folder "missing" is not created by this test, so there is no place to put the file; the
   // save has to return false and name the full path.
   EXPECT_FALSE(XMLSaveAllObjects(Path("missing/model.xml.gz")));
   const std::string out = testing::internal::GetCapturedStdout();
   EXPECT_TRUE(
      Contains(out, "XMLSaveAllObjects(): could not save to file " + Path("missing/model.xml.gz")))
      << out;
}

// Numbers that are not finite, coordinates and lengths far beyond any model, and cells that
// are not cells are refused on the line of the value, naming the file, the element and the
// value (they loaded before, and either ended the program later on, when a powder pattern
// generated its reflections, or ran at a cost of inf or nan).
TEST_F(XMLLoad, NonFiniteValuesAndImpossibleCellsAreRefusedOnTheLineOfTheValue)
{
   // line is where the value stands, which can be far from where its element starts or ends.
   // crystalsLeft counts the crystals that remain after the failed load: 0 when the bad value is
   // inside the only crystal, 1 when a complete crystal came before it.
   const struct
   {
      const char* file;
      int line;
      const char* message;
      int32_t crystalsLeft;
   } cases[] = {
      {"bad-cell-a0-powder.xml", 3, "Crystal \"zero\": not a unit cell: a = 0 is not a length", 0},
      {"bad-cell-a0-molecule.xml", 3, "Crystal \"mol\": not a unit cell: a = 0 is not a length", 0},
      {"bad-cell-a1e30.xml", 3, "not a unit cell: a = 1e+30 is not a length from 0.001 to 1e+06",
       0},
      {"bad-cell-gamma180.xml", 8,
       "not a unit cell: gamma = 180 is not an angle strictly between 0 and 180 degrees", 0},
      {"bad-coordinate-nan.xml", 14,
       "Molecule \"ethane\": the value of the \"Par\" element \"x\" is not a finite number (nan)",
       0},
      {"bad-coordinate-inf.xml", 14,
       "Molecule \"ethane\": the value of the \"Par\" element \"x\" is not a finite number (inf)",
       0},
      {"bad-coordinate-3e38.xml", 14,
       "Molecule \"ethane\": the value of the \"Par\" element \"x\" = 3e+38 is beyond 1e+06", 0},
      {"bad-quaternion-nan.xml", 13, "Quaternion: the attribute Q0=\"nan\" is not a finite number",
       0},
      {"bad-bond-length-1e38.xml", 19,
       "Molecule \"ethane\", Bond: the attribute Length=\"1e38\" is beyond 1e+06 in magnitude", 0},
      {"bad-biso-nan.xml", 10,
       "ScatteringPowerAtom \"C\": the value of the \"Par\" element \"Biso\" is not a finite number "
       "(nan)",
       0},
      {"bad-atom-y-nan.xml", 10,
       "the value of the \"Par\" element \"y\" is not a finite number (nan)", 0},
      // The pattern ends on line 2016: the value is on line 9. The crystal read before stays.
      {"bad-wavelength-nan.xml", 9,
       "the value of the \"Par\" element \"Wavelength\" is not a finite number (nan)", 1},
   };
   const bool oldGuard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.file);
      const std::string path = std::string(TARSEL_TEST_DATA) + "/xml/" + tc.file;
      const std::string error = ErrorOf([&] { XMLLoadAllObjects(path); });
      EXPECT_TRUE(Contains(error, "file \"" + path + "\", line " + std::to_string(tc.line) + ": "))
         << error;
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      EXPECT_EQ(gCrystalRegistry.GetCount(), tc.crystalsLeft);
      // The pattern with the bad wavelength must be gone as well, although the crystal before it
      // stays.
      EXPECT_EQ(gPowderPatternRegistry.GetCount(), 0);
      EXPECT_EQ(gOptimizationObjRegistry.GetCount(), 0);
      tarsel_test::DeleteAllModelObjects();
   }
   // The same molecule with sound values loads.
   EXPECT_EQ(
      ErrorOf([] { XMLLoadAllObjects(std::string(TARSEL_TEST_DATA) + "/xml/ok-molecule.xml"); }),
      "");
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
   tarsel_test::DeleteAllModelObjects();
   gDelmoraExceptionSaveGuard = oldGuard;
}

// Limits and element values are numbers of the model too; the attribute readers refuse
// what is not finite.
TEST_F(XMLLoad, NonFiniteLimitsElementValuesAndAttributesAreRefused)
{
   const std::string crystal = "<Delmora><Crystal Name=\"c\" SpaceGroup=\"P1\">\n";
   const struct
   {
      std::string text;
      const char* message;
   } cases[] = {
      {crystal + "<Par Refined=\"0\" Limited=\"1\" Min=\"nan\" Max=\"100\" Name=\"a\">5</Par>",
       "line 2: Crystal \"c\": the Min of the \"Par\" element \"a\" is not a finite number (nan)"},
      {crystal + "<Par Refined=\"0\" Limited=\"1\" Min=\"1\" Max=\"inf\" Name=\"b\">5</Par>",
       "line 2: Crystal \"c\": the Max of the \"Par\" element \"b\" is not a finite number (inf)"},
      {crystal + "\n<AntiBumpScale>-inf</AntiBumpScale>",
       "line 3: Crystal \"c\": the value of the element \"AntiBumpScale\" is not a finite number "
       "(-inf)"},
      {crystal + "<ScatteringPowerAtom Name=\"O\" Symbol=\"O\">\n<RGBColour>1 nan 1</RGBColour>",
       "line 3: ScatteringPowerAtom \"O\": the value of the element \"RGBColour\" (number 2) is "
       "not a finite number (nan)"},
      {crystal +
          "</Crystal><PowderPattern Name=\"p\">\n<MaxSinThetaOvLambda>nan</MaxSinThetaOvLambda>",
       "line 3: PowderPattern \"p\": the value of the element \"MaxSinThetaOvLambda\" is not a "
       "finite number (nan)"},
      {crystal + "</Crystal>\n<GlobalOptimObj Name=\"o\"><TempMaxMin>inf 1</TempMaxMin>",
       "line 3: MonteCarloObj::XMLInput(): the first value of \"TempMaxMin\" is not a finite "
       "number (inf)"},
      {crystal + "<Molecule Name=\"m\">\n<Atom Name=\"A\" x=\"0\" y=\"2e6\" z=\"0\"/>",
       "line 3: Molecule \"m\", Atom \"A\": the attribute y=\"2e6\" is beyond 1e+06 in magnitude"},
      {crystal + "<Molecule Name=\"m\">\n<Atom Name=\"A\" x=\"0\" y=\"0\" z=\"0\" Occup=\"nan\"/>",
       "the attribute Occup=\"nan\" is not a finite number"},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.text);
      const std::string error = ErrorOf([&] { tarsel_test::LoadString(tc.text); });
      // The expected texts fix details too: entries in a list are counted from 1, so the nan in "1
      // nan 1" is number 2, and 2e6 is finite but still refused because it is beyond 1e+06.
      EXPECT_TRUE(Contains(error, tc.message)) << error;
      tarsel_test::DeleteAllModelObjects();
   }
}

// Bytes after the root that are no model file are quoted as a short printable excerpt, not
// echoed whole into the message.
TEST_F(XMLLoad, BinaryTailIsQuotedAsAShortPrintableExcerpt)
{
   const std::string path = std::string(TARSEL_TEST_DATA) + "/xml/bad-binary-tail.xml";
   const bool oldGuard = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   const std::string error = ErrorOf([&] { XMLLoadAllObjects(path); });
   gDelmoraExceptionSaveGuard = oldGuard;
   // The doubled backslashes stand for one each, so the message must show the bytes 1a and 09 as
   // readable escapes and not contain them raw.
   EXPECT_TRUE(Contains(error, "file \"" + path + "\", line 34: Delmora, element \"+\\x1a\\x09"))
      << error;
   EXPECT_TRUE(Contains(error, "...\": end of input before the closing tag")) << error;
   // The path depends on where the test data lies, so the bound is relative to it: the rest of the
   // message may take fewer than 200 characters, however long the tail is.
   EXPECT_LT(error.size(), path.size() + 200) << error;
   for (const char c : error)
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(static_cast<unsigned char>(c));
   // The objects before the tail stay.
   EXPECT_EQ(gCrystalRegistry.GetCount(), 1);
}
