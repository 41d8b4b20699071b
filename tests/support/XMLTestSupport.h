// Shared fixture of the model-file tests: a private working folder (library exceptions
// save the model into the working folder), capture of user messages, and helpers that
// save, load and clear the whole model.
#ifndef TARSEL_TESTS_XMLTESTSUPPORT_H
#define TARSEL_TESTS_XMLTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "support/ModelObjectsForTests.h"
#include "support/TestSupport.h"

#include "Delmora/crystal/Crystal.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/core/General.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"

namespace tarsel_test
{

inline std::vector<std::string>& Messages()
{
   return tarsel_test::gMessages;
}
using tarsel_test::RecordMessage;

inline bool AnyMessageContains(const std::string& text)
{
   for (const std::string& m : Messages())
      if (m.find(text) != std::string::npos) return true;
   return false;
}

using tarsel_test::DeleteAllModelObjects;

/// The whole model as the save writes it.
inline std::string SaveToString()
{
   std::ostringstream os;
   Delmora::XMLSaveAllObjects(os);
   return os.str();
}

/// A saved file without its first line (the line with the date).
inline std::string Body(const std::string& text)
{
   const std::string::size_type eol = text.find('\n');
   return eol == std::string::npos ? std::string() : text.substr(eol + 1);
}

inline void LoadString(const std::string& text)
{
   std::istringstream is(text);
   Delmora::XMLLoadAllObjects(is);
}

using tarsel_test::ReadFile;

/// The XML element an object writes.
inline std::string Write(const Delmora::RefinableObj& obj, const int indent = 1)
{
   std::ostringstream os;
   obj.XMLOutput(os, indent);
   return os.str();
}

/// A pattern read from its element (the text starts with the opening tag).
inline Delmora::PowderPattern* ReadPattern(const std::string& text)
{
   std::istringstream is(text);
   Delmora::XMLTag tag(is);
   Delmora::PowderPattern* p = new Delmora::PowderPattern;
   p->XMLInput(is, tag);
   return p;
}

inline Delmora::RealVector Vec(const std::vector<double>& v)
{
   Delmora::RealVector r(int32_t(v.size()));
   for (std::size_t i = 0; i < v.size(); ++i) r(int32_t(i)) = Delmora::REAL(v[i]);
   return r;
}

inline bool Contains(const std::string& text, const std::string& part)
{
   return text.find(part) != std::string::npos;
}

/// The text of a gzip file ("" where it cannot be opened).
inline std::string Gunzip(const std::string& fileName)
{
   gzFile gz = gzopen(fileName.c_str(), "rb");
   if (gz == nullptr) return std::string();
   std::string text;
   char buf[4096];
   int n;
   while ((n = gzread(gz, buf, sizeof(buf))) > 0) text.append(buf, std::size_t(n));
   gzclose(gz);
   return text;
}

/// The text of a saved model file, uncompressed when its name ends in ".gz".
inline std::string ReadModelFile(const std::string& fileName)
{
   const bool gz = fileName.size() >= 3 && fileName.compare(fileName.size() - 3, 3, ".gz") == 0;
   return gz ? Gunzip(fileName) : ReadFile(fileName);
}

/// The texts of a whole-model round trip: the model saved to `first`, deleted, loaded back from
/// it and saved again to `second` (each gzip-compressed when its name ends in ".gz"). The
/// reloaded model stays for the caller to check. Empty texts when a save fails.
struct RoundTrip
{
   std::string first, second;
};
inline RoundTrip SaveLoadSave(const std::string& first, const std::string& second)
{
   if (!Delmora::XMLSaveAllObjects(first)) return RoundTrip();
   DeleteAllModelObjects();
   Delmora::XMLLoadAllObjects(first);
   if (!Delmora::XMLSaveAllObjects(second)) return RoundTrip();
   return RoundTrip{ReadModelFile(first), ReadModelFile(second)};
}

inline void WriteFile(const std::string& name, const std::string& text)
{
   std::ofstream(name.c_str(), std::ios::binary) << text;
}

/// Message of the DelmoraException raised by f, or "" when none is raised.
template<class F>
std::string ErrorOf(F f)
{
   try
   {
      f();
   }
   catch (const Delmora::DelmoraException& e)
   {
      return e.GetMessage().empty() ? std::string("(empty message)") : e.GetMessage();
   }
   return std::string();
}

/// Runs every test in a private folder, with messages recorded and the model cleared.
class ModelFileTest : public ::testing::Test, public tarsel_test::TempWorkDir
{
protected:
   void SetUp() override
   {
      Enter("tarsel_xml_");
      if (HasFatalFailure()) return;
      Messages().clear();
      mOldSink = Delmora::gMessageSink;
      Delmora::gMessageSink = &RecordMessage;
      std::srand(7);
   }
   void TearDown() override
   {
      DeleteAllModelObjects();
      Delmora::gMessageSink = mOldSink;
      Leave();
   }
   std::string Path(const std::string& name) const { return mDir + "/" + name; }

   void (*mOldSink)(const std::string&) = nullptr;
};

} // namespace tarsel_test

#endif
