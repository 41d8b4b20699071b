/*
 * Writes the root element, with a UTC date, around the registered optimisation objects. The stream
 * version does the formatting; the file version calls it on a temporary file and renames that over
 * the target once closing has succeeded. A failed open, write or rename is printed and returned as
 * false, while exceptions from the objects pass through after the temporary file is removed.
 */
#include "Delmora/XMLFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "Delmora/ObjRegistry.h"
#include "Delmora/OptimizationObj.h"
#include "Delmora/XMLTag.h"

namespace Delmora
{

void XMLSaveAllObjects(std::ostream& os)
{
   const std::time_t now = std::time(nullptr);
   std::tm utc;
   char date[40] = "";
   // If the conversion to UTC fails, date stays an empty string and the attribute is still
   // written.
   if (gmtime_r(&now, &utc) != nullptr) std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S%Z", &utc);
   XMLTag root("Delmora");
   root.AddAttribute("Date", date);
   root.XMLOutput(os);
   os << std::endl;

   // Top-level objects, each group in registry (creation) order; every object that names
   // another one comes after it.
   // Crystals:
   //    for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i) gCrystalRegistry.GetObj(i).XMLOutput(os, 1);
   // Single-crystal data sets:
   //    for (...) gDiffractionDataSingleCrystalRegistry.GetObj(i).XMLOutput(os, 1);
   // Powder patterns:
   //    for (...) gPowderPatternRegistry.GetObj(i).XMLOutput(os, 1);
   // Optimisation objects:
   for (int32_t i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
      gOptimizationObjRegistry.GetObj(i).XMLOutput(os, 1);

   root.SetIsEndTag(true);
   root.XMLOutput(os);
}

namespace
{
std::string TemporaryNameFor(const std::string& fileName)
{
   // The process id separates running programs and the atomic counter separates calls within one,
   // so two saves do not share a name, as in model.xml.tmp4711_1.
   static std::atomic<unsigned long> counter(0);
   std::ostringstream name;
   name << fileName << ".tmp" << long(getpid()) << "_" << ++counter;
   return name.str();
}

void ReportFailure(const std::string& fileName, const std::string& why)
{
   std::cout << "XMLSaveAllObjects(): could not save to file " << fileName << ": " << why << std::endl;
}
} // namespace

bool XMLSaveAllObjects(const std::string& fileName)
{
   const std::string tmpName = TemporaryNameFor(fileName);
   std::ofstream out(tmpName.c_str(), std::ios::out | std::ios::trunc);
   if (!out)
   {
      ReportFailure(fileName, std::strerror(errno));
      return false;
   }
   try
   {
      XMLSaveAllObjects(out);
   }
   catch (...)
   {
      // Closed before removal, then rethrown unchanged so the caller sees the original error.
      out.close();
      std::remove(tmpName.c_str());
      throw;
   }
   // close() flushes buffered data, so a full disk may show up only here. Clearing errno first
   // keeps an old error out of the message.
   errno = 0;
   out.close();
   if (out.fail())
   {
      ReportFailure(fileName, errno != 0 ? std::strerror(errno) : "write error");
      std::remove(tmpName.c_str());
      return false;
   }
   if (std::rename(tmpName.c_str(), fileName.c_str()) != 0)
   {
      // Reported before the removal, because std::remove() could change errno.
      ReportFailure(fileName, std::strerror(errno));
      std::remove(tmpName.c_str());
      return false;
   }
   return true;
}

} // namespace Delmora
