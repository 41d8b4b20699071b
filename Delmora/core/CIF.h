// CIF reader: data blocks, single values, loops, and what the program uses of them
// (names, cell, space group, atom sites, powder points).
#ifndef DELMORA_CIF_H
#define DELMORA_CIF_H

#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"

namespace Delmora
{

/// A tag or loop column name. Compared without regard to the case of ASCII letters.
class CifTagName : public std::string
{
public:
   CifTagName() {}
   CifTagName(const std::string& s) : std::string(s) {}
   CifTagName(const char* s) : std::string(s) {}
};

/// Case-insensitive (ASCII) order: character by character over the shorter length,
/// then the shorter string first.
bool operator<(const CifTagName& a, const CifTagName& b);
/// Case-insensitive (ASCII) equality.
bool CifNamesEqual(const std::string& a, const std::string& b);

/// One atom site of a data block.
struct CifAtomSite
{
   CifAtomSite();
   std::string mSiteLabel;
   std::string mElementSymbol;
   /// Fractional coordinates (3 values, or empty when they could not be derived).
   std::vector<REAL> mFractionalXYZ;
   /// Cartesian coordinates in Angstrom (3 values, or empty when they could not be derived).
   std::vector<REAL> mCartesianXYZ;
   REAL mSiteOccupancy;
};

/// One data block and the items extracted from it.
class CifDataBlock
{
public:
   CifDataBlock();

   typedef std::map<CifTagName, std::vector<std::string>> LoopTable;

   /// Comment lines met inside the block, each whole with its '#'.
   std::list<std::string> mCommentLines;
   /// Values of the tags outside loops (a repeated tag keeps the later value).
   std::map<CifTagName, std::string> mValueByTag;
   /// Loops by their set of column names; all columns of a table have the same length.
   std::map<std::set<CifTagName>, LoopTable> mLoopTables;
   /// Empty, or a, b, c (Angstrom), alpha, beta, gamma (radians).
   std::vector<REAL> mCellParameters;
   /// International Tables number, 0 when absent.
   int32_t mSpaceGroupNumber;
   std::string mHallSymbol;
   std::string mHermannMauguinSymbol;
   std::string mChemicalName;
   std::string mChemicalFormula;
   std::vector<CifAtomSite> mAtomSites;
   /// Orthogonalisation matrix of the cell (3x3) and its inverse; set with the cell.
   RealMatrix mFractionalToCartesian;
   RealMatrix mCartesianToFractional;
   RealVector mPowderIntensity;
   /// 2theta in radians, or time of flight in microseconds.
   RealVector mPowderX;
   RealVector mPowderSigma;
   /// 0: mPowderX holds 2theta; 2: time of flight.
   int32_t mPowderXKind;
   /// Symmetry operations as written ("_space_group_symop_operation_xyz" or
   /// "_symmetry_equiv_pos_as_xyz"), in file order.
   std::vector<std::string> mSymmetryOperations;
   /// Problems met while extracting the items (also printed).
   std::vector<std::string> mWarnings;
   /// Values that must be numbers and are not finite ones in single precision (as
   /// "_atom_site_fract_x \"nan\" of atom site 1 (C1), line 12: not a finite number");
   /// a crystal is not made from such a block.
   std::vector<std::string> mNumberFaults;
   /// Line (from 1; 0 when not known) of the value of each tag outside loops, and of each
   /// value of each loop column.
   std::map<CifTagName, int32_t> mLineByTag;
   std::map<CifTagName, std::vector<int32_t>> mLinesByColumn;

   void ReadNames();
   void ReadCell();
   void ReadSpaceGroup();
   void ReadAtomSites();
   void ReadPowderData();
   void ReadSymmetryOperations();
   void ComputeCellMatrices();
   void FractionalToCartesian();
   void CartesianToFractional();

   /// Value of a tag outside loops, or null when the tag is absent.
   const std::string* FindValue(const std::string& tag) const;
   /// Value of the first of the tags that is present and not "." or "?"; null if none.
   const std::string* FindKnownValue(const std::vector<std::string>& tags) const;

private:
   void Warn(const std::string& message);
};

/// A CIF text read into data blocks. Reading never throws: problems are printed and
/// kept in GetErrors() (with the source name and line where known).
class CifFile
{
public:
   /// An empty CIF (no block).
   CifFile();
   /// Reads the whole stream, then extracts the items of every block in name order.
   /// sourceName (a file name) is only used in messages.
   explicit CifFile(std::istream& is, const std::string& sourceName = "");

   /// The syntax reader: adds the blocks of the text to mBlocksByName.
   void ReadBlocks(std::istream& is);

   /// Syntax errors and other reasons why the text is not a usable CIF
   /// ("name:line: message"). Empty for a sound file.
   const std::vector<std::string>& GetErrors() const { return mErrors; }
   bool HasErrors() const { return !mErrors.empty(); }
   const std::string& GetSourceName() const { return mSourceName; }

   /// Blocks by name (exact comparison).
   std::map<std::string, CifDataBlock> mBlocksByName;
   /// Comment lines met before the first data block.
   std::list<std::string> mFileComments;

private:
   void ReadText(const std::string& text);
   std::string mSourceName;
   std::vector<std::string> mErrors;
};

/// Reads one value from the stream (word, quoted value or semicolon text field).
/// lastChar holds the last blank-like character consumed before the value; updated.
std::string ReadCifValue(std::istream& is, char& lastChar);

/// True for the CIF "unknown" and "inapplicable" values "?" and ".".
bool IsCifUnknown(const std::string& value);
/// The number at the start of the text (a standard uncertainty in parentheses ends it);
/// 0 for ".", "?", a non-number or a value that is not finite in single precision.
REAL CifValueToReal(const std::string& value);
/// The same, with the default for ".", "?" and non-numbers.
REAL CifValueToReal(const std::string& value, const REAL defaultValue);
/// Why the text is not a number that is finite in single precision ("not a number", "not
/// a finite number"); empty when it is one (a standard uncertainty may follow).
std::string CifNumberFault(const std::string& value);
/// The integer at the start of the text; 0 for ".", "?", a non-number or out of range.
int32_t CifValueToInt(const std::string& value);

/// Element of an atom type symbol: "Na1+" -> "Na", "Cl1-" -> "Cl", "O2-" -> "O",
/// "CL" -> "Cl", "OW" -> "O"; the charge is returned in charge (0 when none).
/// An unrecognised symbol is returned with only its case fixed.
std::string CifTypeSymbolToElement(const std::string& symbol, REAL& charge);

} // namespace Delmora

#endif
