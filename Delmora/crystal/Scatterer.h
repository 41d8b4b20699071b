// Anything placed in a crystal: a position, an occupancy, a colour and its
// scattering components.
#ifndef DELMORA_SCATTERER_H
#define DELMORA_SCATTERER_H

#include <ostream>
#include <string>

#include "Delmora/core/General.h"
#include "Delmora/core/NumVector.h"
#include "Delmora/core/RefinableObj.h"
#include "Delmora/crystal/ScatteringComponentList.h"

namespace Delmora
{

class Crystal;
struct PovSceneOptions;
class WXCrystObjBasic;

/// One entry of the colour table used for drawing.
struct NamedColour
{
   const char* name;
   float r, g, b;
};
/// The colour table (130 entries, then one with a null name).
const NamedColour* GetColourTable();
/// Number of entries of the colour table.
int GetColourTableSize();
/// Finds a colour by its exact (case-sensitive) name; false when absent (rgb untouched).
bool LookUpColour(const std::string& name, float rgb[3]);

/// Abstract base of atoms, molecules and Z-matrix scatterers.
class Scatterer : virtual public RefinableObj
{
public:
   Scatterer();
   Scatterer(const Scatterer& old);
   Scatterer& operator=(const Scatterer&) = delete;
   ~Scatterer() override;
   const std::string& GetClassName() const override;

   /// A new heap copy of the same kind.
   virtual Scatterer* Clone() const = 0;
   virtual int GetComponentCount() const = 0;
   /// Refreshes and returns the components, in a fixed order.
   virtual const ScatteringComponentList& GetComponentList() const = 0;
   /// Name of component i.
   virtual std::string GetComponentLabel(const int i) const = 0;
   /// True when the fractional positions of the components change with the lattice
   /// (scatterers built from Cartesian coordinates); the crystal then refreshes them.
   virtual bool ComponentsFollowLattice() const { return false; }
   /// Sets a coordinate through its parameter (no change when the parameter is fixed).
   virtual void SetX(const REAL x);
   virtual void SetY(const REAL y);
   virtual void SetZ(const REAL z);
   /// Ticks the scatterer clock and stores the occupancy directly.
   virtual void SetOccupancy(const REAL occupancy);
   virtual const std::string& GetColourName() const;
   /// Red, green, blue in [0, 1].
   virtual const float* GetColourRGB() const;
   /// POV-Ray description (uses the crystal's macros and colour names).
   virtual std::ostream& WritePovScene(std::ostream& os, const PovSceneOptions& options) const = 0;
   /// OpenGL drawing commands for copies strictly within the fractional limits.
   virtual void BuildGLList(const bool onlyIndependentAtoms, const REAL xMin, const REAL xMax,
                            const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                            const bool displayEnantiomer, const bool displayNames) const = 0;
   /// (Re)creates the refinable parameters.
   virtual void InitParameters() = 0;
   /// Sets the RGB values from the colour name (white, with a message, when absent).
   virtual void InitRGBColour();

   void Print() const override = 0;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;

   REAL GetX() const { return mXYZ(0); }
   REAL GetY() const { return mXYZ(1); }
   REAL GetZ() const { return mXYZ(2); }
   REAL GetOccupancy() const { return mOccupancy; }
   /// Sets the colour by name and looks up its RGB values.
   void SetColour(const std::string& colourName);

   /// Ticked when the position, the occupancy or a parameter changes.
   const RefinableObjClock& GetClockScatterer() const { return mClockScatterer; }
   RefinableObjClock& GetClockScatterer() { return mClockScatterer; }
   /// Ticked each time the component list is refreshed.
   const RefinableObjClock& GetClockComponentList() const { return mClockComponentList; }

   /// The crystal holding this scatterer (set by Crystal::InsertScatterer).
   void SetCrystal(Crystal& crystal) { mpCryst = &crystal; }
   bool HasCrystal() const { return mpCryst != nullptr; }
   /// The owning crystal; raises DelmoraException when there is none.
   const Crystal& GetCrystal() const;
   Crystal& GetCrystal();

protected:
   RealVector mXYZ;
   REAL mOccupancy;
   std::string mColourName;
   float mColourRGB[3];
   RefinableObjClock mClockScatterer;
   mutable RefinableObjClock mClockComponentList;
   Crystal* mpCryst;
};

} // namespace Delmora

#endif
