// Whole-file XML save and load of every top-level object.
#include "Delmora/io/XMLFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/scattering/DiffractionDataSingleCrystal.h"
#include "Delmora/powder/PowderPattern.h"
#include "Delmora/optim/MonteCarloObj.h"
#include "Delmora/core/ObjRegistry.h"
#include "Delmora/optim/OptimizationObj.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/core/XMLReadHelpers.h"

// Every program linking the library keeps this unit (the link option of delmora names this
// symbol), so an exception always saves.
extern "C" const bool delmora_xml_file_unit = true;

namespace Delmora
{

//----------------------------------------------------------------------------------------
// Save

namespace
{
// DelmoraException saves the whole model through this unit.
bool SaveForException(const std::string& fileName)
{
   return XMLSaveAllObjects(fileName);
}
const bool kExceptionSaveInstalled = (gDelmoraExceptionSaveFunction = SaveForException, true);
} // namespace

void XMLSaveAllObjects(std::ostream& os)
{
   const std::time_t now = std::time(nullptr);
   std::tm utc;
   char date[40] = "";
   if (gmtime_r(&now, &utc) != nullptr)
      std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S%Z", &utc);
   XMLTag root("Delmora");
   root.AddAttribute("Date", date);
   root.XMLOutput(os);
   os << std::endl;

   // Each group in registry (creation) order; every object that names another one comes
   // after it.
   for (int32_t i = 0; i < gCrystalRegistry.GetCount(); ++i)
      gCrystalRegistry.GetObj(i).XMLOutput(os, 1);
   for (int32_t i = 0; i < gDiffractionDataSingleCrystalRegistry.GetCount(); ++i)
      gDiffractionDataSingleCrystalRegistry.GetObj(i).XMLOutput(os, 1);
   for (int32_t i = 0; i < gPowderPatternRegistry.GetCount(); ++i)
      gPowderPatternRegistry.GetObj(i).XMLOutput(os, 1);
   for (int32_t i = 0; i < gOptimizationObjRegistry.GetCount(); ++i)
      gOptimizationObjRegistry.GetObj(i).XMLOutput(os, 1);

   root.SetIsEndTag(true);
   root.XMLOutput(os);
}

namespace
{
// Deletes the registry's objects, newest first; each destructor takes its object out.
template<class T>
void DeleteRegistered(ObjRegistry<T>& registry)
{
   while (registry.GetCount() > 0) delete &registry.GetObj(registry.GetCount() - 1);
}
} // namespace

void DeleteAllObjects()
{
   // Users before what they use: optimisations name data and crystals, data name crystals.
   DeleteRegistered(gOptimizationObjRegistry);
   DeleteRegistered(gPowderPatternRegistry);
   DeleteRegistered(gPowderPatternComponentRegistry); // those of no pattern
   DeleteRegistered(gDiffractionDataSingleCrystalRegistry);
   DeleteRegistered(gCrystalRegistry);
}

namespace
{
const char* const kTemporaryMark = ".tmp";

std::string TemporaryNameFor(const std::string& fileName)
{
   static std::atomic<unsigned long> counter(0);
   std::ostringstream name;
   name << fileName << kTemporaryMark << long(getpid()) << "_" << ++counter;
   return name.str();
}

void ReportFailure(const std::string& fileName, const std::string& why)
{
   std::cout << "XMLSaveAllObjects(): could not save to file " << fileName << ": " << why
             << std::endl;
}

bool EndsWith(const std::string& s, const std::string& end)
{
   return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string FolderOf(const std::string& path)
{
   const std::size_t slash = path.rfind('/');
   if (slash == std::string::npos) return ".";
   return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save writes: a symbolic link is followed to its target (which may not exist
// yet), so the link stays a link.
std::string FollowLinks(std::string path)
{
   for (int hop = 0; hop < 40; ++hop)
   {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
      std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = readlink(path.c_str(), target.data(), target.size());
      if (n < 0 || std::size_t(n) >= target.size()) return path;
      const std::string to(target.data(), std::size_t(n));
      path = !to.empty() && to[0] == '/' ? to : FolderOf(path) + "/" + to;
   }
   return path;
}

void SyncFolder(const std::string& folder)
{
   const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
   if (fd < 0) return;
   fsync(fd);
   close(fd);
}

// Temporary files of earlier saves of fileName whose process is gone (a save killed
// half-way): removed once a later save of the same file has succeeded.
void RemoveStaleTemporaries(const std::string& fileName)
{
   const std::string folder = FolderOf(fileName);
   const std::size_t slash = fileName.rfind('/');
   const std::string prefix =
      (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + kTemporaryMark;
   DIR* dir = opendir(folder.c_str());
   if (dir == nullptr) return;
   while (const dirent* entry = readdir(dir))
   {
      const std::string name(entry->d_name);
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      // <prefix><pid>_<count>, digits only
      const std::string rest = name.substr(prefix.size());
      const std::size_t underscore = rest.find('_');
      if (underscore == 0 || underscore == std::string::npos || underscore + 1 == rest.size() ||
          rest.find_first_not_of("0123456789_") != std::string::npos ||
          rest.find('_', underscore + 1) != std::string::npos)
         continue;
      const long pid = std::strtol(rest.substr(0, underscore).c_str(), nullptr, 10);
      if (pid <= 0 || pid == long(getpid())) continue;
      if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // that save may still run
      std::remove((folder + "/" + name).c_str());
   }
   closedir(dir);
}

// Writes all of text to fd; false with the reason on failure.
bool WriteAll(const int fd, const std::string& text, std::string& why)
{
   std::size_t done = 0;
   while (done < text.size())
   {
      const ssize_t n =
         write(fd, text.data() + done, std::min<std::size_t>(text.size() - done, 1u << 20));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
      {
         why = std::strerror(errno);
         return false;
      }
      done += std::size_t(n);
   }
   return true;
}

// Writes text gzip-compressed into fd (left open); false with the reason on failure.
bool WriteGzip(const int fd, const std::string& text, std::string& why)
{
   const int own = dup(fd);
   if (own < 0)
   {
      why = std::strerror(errno);
      return false;
   }
   errno = 0;
   gzFile gz = gzdopen(own, "wb");
   if (gz == nullptr)
   {
      close(own);
      why = "cannot open for compression";
      return false;
   }
   std::size_t done = 0;
   while (done < text.size())
   {
      const unsigned chunk = unsigned(std::min<std::size_t>(text.size() - done, 1u << 20));
      const int n = gzwrite(gz, text.data() + done, chunk);
      if (n <= 0)
      {
         int err = Z_OK;
         const char* msg = gzerror(gz, &err);
         why = err == Z_ERRNO ? std::strerror(errno) : (msg != nullptr ? msg : "write error");
         gzclose(gz);
         return false;
      }
      done += std::size_t(n);
   }
   errno = 0;
   const int closed = gzclose(gz);
   if (closed != Z_OK)
   {
      why = closed == Z_ERRNO && errno != 0 ? std::strerror(errno) : "write error";
      return false;
   }
   return true;
}
} // namespace

bool XMLSaveAllObjects(const std::string& fileName)
{
   // The whole text first: a writer that raises leaves no file behind.
   std::string text;
   {
      std::ostringstream os;
      XMLSaveAllObjects(os);
      text = os.str();
   }
   const std::string target = FollowLinks(fileName);
   const std::string tmpName = TemporaryNameFor(target);
   struct stat old;
   const bool exists = stat(target.c_str(), &old) == 0;
   if (exists && !S_ISREG(old.st_mode))
   {
      // A device, a pipe or a folder is never replaced by a model file.
      ReportFailure(fileName, "not a regular file");
      return false;
   }
   const bool replacing = exists;
   const int fd = open(tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
   if (fd < 0)
   {
      ReportFailure(fileName, std::strerror(errno));
      return false;
   }
   std::string why;
   bool ok = EndsWith(fileName, ".gz") ? WriteGzip(fd, text, why) : WriteAll(fd, text, why);
   if (ok && replacing)
   {
      // The file replaced keeps its permissions (and its owner and group, when allowed).
      if (fchown(fd, old.st_uid, old.st_gid) != 0)
      {
      }
      if (fchmod(fd, old.st_mode & 07777) != 0)
      {
         why = std::string("cannot keep the permissions: ") + std::strerror(errno);
         ok = false;
      }
   }
   if (ok && fsync(fd) != 0)
   {
      why = std::strerror(errno);
      ok = false;
   }
   if (close(fd) != 0 && ok)
   {
      why = std::strerror(errno);
      ok = false;
   }
   if (ok && std::rename(tmpName.c_str(), target.c_str()) != 0)
   {
      why = std::strerror(errno);
      ok = false;
   }
   if (!ok)
   {
      ReportFailure(fileName, why);
      std::remove(tmpName.c_str());
      return false;
   }
   SyncFolder(FolderOf(target));
   RemoveStaleTemporaries(target);
   return true;
}

//----------------------------------------------------------------------------------------
// Load

namespace
{
// The crystals created by the load in progress, in file order, so that an element that
// names one of several crystals of the same name can be bound to the right one.
struct LoadContext
{
   std::vector<Crystal*> crystals;
   LoadContext* previous = nullptr;
};
thread_local LoadContext* tlLoadContext = nullptr;

struct LoadContextGuard
{
   explicit LoadContextGuard(LoadContext& ctx) : context(ctx)
   {
      ctx.previous = tlLoadContext;
      tlLoadContext = &ctx;
   }
   ~LoadContextGuard() { tlLoadContext = context.previous; }
   LoadContext& context;
};

// A stream buffer over a source of bytes (a plain or a gzip-compressed file, or another
// stream buffer) that counts the lines consumed, for the messages about faulty input.
// It keeps a few characters of the previous block for putting back.
class CountingReadBuf : public std::streambuf
{
public:
   // Returns the number of bytes read into the buffer, 0 at the end, negative on error.
   typedef std::function<long(char*, std::size_t)> Source;
   explicit CountingReadBuf(Source source) : mSource(std::move(source))
   {
      setg(mBuffer, mBuffer, mBuffer);
   }
   bool HasError() const { return mError; }
   long GetLine() const
   {
      const char* start = mBuffer + kPutBack;
      long line = 1 + mLinesBefore;
      if (gptr() >= start)
         line +=
            long(std::count(const_cast<const char*>(start), const_cast<const char*>(gptr()), '\n'));
      else
         line -= long(std::count(const_cast<const char*>(gptr()), start, '\n'));
      return line;
   }

protected:
   int_type underflow() override
   {
      if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
      if (mError || mEnd) return traits_type::eof();
      const char* start = mBuffer + kPutBack;
      if (egptr() > start)
         mLinesBefore += long(std::count(start, const_cast<const char*>(egptr()), '\n'));
      // Keep the last characters for putting back.
      const std::size_t keep = std::min<std::size_t>(kPutBack, std::size_t(egptr() - eback()));
      std::memmove(mBuffer + kPutBack - keep, egptr() - keep, keep);
      const long n = mSource(mBuffer + kPutBack, sizeof(mBuffer) - kPutBack);
      if (n <= 0)
      {
         if (n < 0)
            mError = true;
         else
            mEnd = true;
         setg(mBuffer + kPutBack - keep, mBuffer + kPutBack, mBuffer + kPutBack);
         return traits_type::eof();
      }
      setg(mBuffer + kPutBack - keep, mBuffer + kPutBack, mBuffer + kPutBack + n);
      return traits_type::to_int_type(*gptr());
   }

private:
   static constexpr std::size_t kPutBack = 16;
   Source mSource;
   char mBuffer[kPutBack + 65536];
   long mLinesBefore = 0;
   bool mError = false;
   bool mEnd = false;
};

// Builds the exception that reports a failure of the file form: the first one (raised by
// the reader) already saved the model, so this one only prints.
[[noreturn]] void RethrowWithPlace(const std::string& message)
{
   const bool old = gDelmoraExceptionSaveGuard;
   gDelmoraExceptionSaveGuard = true;
   DelmoraException e(message);
   gDelmoraExceptionSaveGuard = old;
   throw e;
}

// Reads a top-level object; once read, its global registry holds it (DeleteAllObjects frees it).
template<class T>
void ReadTopLevelObject(std::unique_ptr<T> obj, std::istream& is, const XMLTag& tag)
{
   XMLReadNewObject(obj, is, tag);
   obj.release();
}

const char* const kOutOfMemory =
   "not enough memory to hold what the file holds (far beyond any model, or damaged)";

void LoadFromStream(std::istream& is)
{
   LoadContext context;
   LoadContextGuard guard(context);

   bool rootFound = false, rootClosed = false;
   while (!rootFound)
   {
      XMLTag tag(is);
      if (tag.GetName().empty())
      {
         if (!is) break;
         continue;
      }
      if (tag.GetName() == "Delmora")
      {
         rootFound = true;
         rootClosed = tag.IsEndTag() || tag.IsEmptyTag();
      }
   }
   if (!rootFound)
      throw DelmoraException("no \"Delmora\" root tag: the input is empty or is not a model file");

   const std::string where = "Delmora";
   while (true)
   {
      XMLTag tag(is);
      const std::string& name = tag.GetName();
      if (name.empty())
      {
         if (!is) break;
         continue;
      }
      if (tag.IsEndTag())
      {
         if (name == "Delmora") rootClosed = true;
         continue; // stray end tags are dropped
      }
      if (name == "Delmora") continue;
      // Top-level objects are owned through their global registry once read (DeleteAllObjects).
      if (name == "Crystal")
      {
         std::unique_ptr<Crystal> crystal(new Crystal);
         context.crystals.push_back(crystal.get());
         try
         {
            XMLReadNewObject(crystal, is, tag);
         }
         catch (...)
         {
            context.crystals.pop_back();
            throw;
         }
         crystal.release();
      }
      else if (name == "DiffractionDataSingleCrystal")
         ReadTopLevelObject(std::make_unique<DiffractionDataSingleCrystal>(), is, tag);
      else if (name == "PowderPattern")
         ReadTopLevelObject(std::make_unique<PowderPattern>(), is, tag);
      else if (name == "GlobalOptimObj")
         ReadTopLevelObject(std::make_unique<MonteCarloObj>(""), is, tag);
      else
         XMLSkipUnknownElement(is, tag, where);
   }
   if (!rootClosed) throw DelmoraException("end of input before </Delmora>: the file is truncated");
}
} // namespace

void XMLLoadAllObjects(std::istream& is)
{
   std::streambuf* source = is.rdbuf();
   if (source == nullptr || !is)
      throw DelmoraException("XMLLoadAllObjects(): the input stream cannot be read");
   CountingReadBuf buf([source](char* p, std::size_t n) -> long
                       { return long(source->sgetn(p, std::streamsize(n))); });
   std::istream in(&buf);
   try
   {
      LoadFromStream(in);
   }
   catch (const DelmoraException& e)
   {
      is.setstate(std::ios::eofbit);
      RethrowWithPlace("XMLLoadAllObjects(): line " + std::to_string(buf.GetLine()) + ": " +
                       e.GetMessage());
   }
   catch (const std::bad_alloc&)
   {
      is.setstate(std::ios::eofbit);
      RethrowWithPlace("XMLLoadAllObjects(): line " + std::to_string(buf.GetLine()) + ": " +
                       kOutOfMemory);
   }
   catch (const std::exception& e)
   {
      is.setstate(std::ios::eofbit);
      RethrowWithPlace("XMLLoadAllObjects(): line " + std::to_string(buf.GetLine()) + ": " +
                       e.what());
   }
   is.setstate(std::ios::eofbit);
}

void XMLLoadAllObjects(const std::string& fileName)
{
   const bool gzip = EndsWith(fileName, ".gz");
   const std::string place = "file \"" + fileName + "\"";
   std::unique_ptr<CountingReadBuf> buf;
   std::FILE* plain = nullptr;
   gzFile gz = nullptr;
   std::string gzipError;
   if (gzip)
   {
      errno = 0;
      gz = gzopen(fileName.c_str(), "rb");
      if (gz == nullptr)
         throw DelmoraException("XMLLoadAllObjects(): cannot open " + place + ": " +
                                (errno != 0 ? std::strerror(errno) : "out of memory"));
      if (gzdirect(gz) == 1)
      {
         gzclose(gz);
         throw DelmoraException("XMLLoadAllObjects(): " + place + " is not gzip-compressed");
      }
      buf.reset(new CountingReadBuf(
         [gz, &gzipError](char* p, std::size_t n) -> long
         {
            const int got = gzread(gz, p, unsigned(n));
            if (got > 0) return got;
            int err = Z_OK;
            const char* msg = gzerror(gz, &err);
            if (got < 0 || (err != Z_OK && err != Z_STREAM_END))
            {
               gzipError = msg != nullptr && *msg != '\0' ? msg : "damaged data";
               return -1;
            }
            return 0;
         }));
   }
   else
   {
      errno = 0;
      plain = std::fopen(fileName.c_str(), "rb");
      if (plain == nullptr)
         throw DelmoraException("XMLLoadAllObjects(): cannot open " + place + ": " +
                                std::strerror(errno));
      buf.reset(new CountingReadBuf(
         [plain](char* p, std::size_t n) -> long
         {
            const std::size_t got = std::fread(p, 1, n, plain);
            if (got > 0) return long(got);
            return std::ferror(plain) ? -1 : 0;
         }));
   }
   struct Closer
   {
      std::FILE*& f;
      gzFile& g;
      ~Closer()
      {
         if (f != nullptr) std::fclose(f);
         if (g != nullptr) gzclose(g);
      }
   } closer{plain, gz};

   std::istream in(buf.get());
   std::string failure;
   try
   {
      LoadFromStream(in);
   }
   catch (const DelmoraException& e)
   {
      failure = e.GetMessage();
   }
   catch (const std::bad_alloc&)
   {
      failure = kOutOfMemory;
   }
   catch (const std::exception& e)
   {
      failure = e.what();
   }
   if (buf->HasError())
   {
      const std::string why =
         gzip ? "damaged or truncated gzip data (" + gzipError + ")" : std::string("read error");
      RethrowWithPlace("XMLLoadAllObjects(): " + place + ", line " +
                       std::to_string(buf->GetLine()) + ": " + why +
                       (failure.empty() ? "" : "; " + failure));
   }
   if (!failure.empty())
      RethrowWithPlace("XMLLoadAllObjects(): " + place + ", line " +
                       std::to_string(buf->GetLine()) + ": " + failure);
}

//----------------------------------------------------------------------------------------
// Crystal references

const char* const kXMLCrystalIndexAttribute = "CrystalIndex";

void XMLAddCrystalReference(XMLTag& tag, const Crystal& crystal)
{
   tag.AddAttribute("Crystal", crystal.GetName());
   const int32_t index = XMLIndexIfNameShared(gCrystalRegistry, crystal);
   if (index >= 0) tag.AddAttribute(kXMLCrystalIndexAttribute, std::to_string(index));
}

Crystal& XMLFindCrystal(const XMLTag& tag, const std::string& name, const std::string& where)
{
   std::string indexText;
   if (tlLoadContext != nullptr && tag.GetAttribute(kXMLCrystalIndexAttribute, indexText))
   {
      char* end = nullptr;
      const long index = std::strtol(indexText.c_str(), &end, 10);
      if (end != indexText.c_str() && index >= 0 && index < long(tlLoadContext->crystals.size()) &&
          tlLoadContext->crystals[std::size_t(index)]->GetName() == name)
         return *tlLoadContext->crystals[std::size_t(index)];
   }
   return XMLFindByName(gCrystalRegistry, name, "crystal", where);
}

//----------------------------------------------------------------------------------------
// References to scattering powers

// The power's name, and its index in the crystal's list when another power there has the
// same name.
void XMLAddPowerReference(XMLTag& tag, const std::string& attribute,
                          const ObjRegistry<ScatteringPower>& reg, const ScatteringPower* p)
{
   tag.AddAttribute(attribute, p->GetName());
   const int32_t index = XMLIndexIfNameShared(reg, *p);
   if (index >= 0) tag.AddAttribute(attribute + "Index", std::to_string(index));
}

// The power a reference names: by its index when one is given and it names a power of that
// name (powers are read in the order they are written), else the last power of that name.
const ScatteringPower& XMLFindPowerReference(ObjRegistry<ScatteringPower>& reg,
                                             const std::string& name, const std::string& indexText,
                                             const std::string& where)
{
   if (!indexText.empty())
   {
      std::istringstream s(indexText);
      long i;
      if (s >> i && i >= 0 && i < reg.GetCount() && reg.GetObj(int32_t(i)).GetName() == name)
         return reg.GetObj(int32_t(i));
   }
   return XMLFindByName(reg, name, "scattering power", where);
}

} // namespace Delmora
