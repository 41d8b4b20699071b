// The atom: one scattering point with one scattering power, or a dummy atom.
#ifndef DELMORA_ATOM_H
#define DELMORA_ATOM_H

#include <string>

#include "Delmora/crystal/Scatterer.h"
#include "Delmora/crystal/ScatteringComponentList.h"

namespace Delmora
{

class ScatteringPower;

/// An atom. Its scattering power is not owned (the crystal owns powers); without a
/// power the atom is a dummy atom that scatters nothing.
class Atom : public Scatterer
{
public:
   /// A dummy atom at (0, 0, 0) with the parameters x, y, z.
   Atom();
   Atom(const REAL x, const REAL y, const REAL z, const std::string& name,
        const ScatteringPower* pow);
   Atom(const REAL x, const REAL y, const REAL z, const std::string& name,
        const ScatteringPower* pow, const REAL occupancy);
   Atom(const Atom& old);
   ~Atom() override;
   const std::string& GetClassName() const override;

   virtual void CopyFrom(const Atom& old);
   Atom* Clone() const override;

   /// Sets name, power and position; with a power also the occupancy and the parameters.
   /// A dummy atom (null power) gets occupancy 0.
   void Init(const REAL x, const REAL y, const REAL z, const std::string& name,
             const ScatteringPower* pow, const REAL occupancy = 1);

   int GetComponentCount() const override;
   const ScatteringComponentList& GetComponentList() const override;
   std::string GetComponentLabel(const int i) const override;
   void Print() const override;
   std::ostream& WritePovScene(std::ostream& os, const PovSceneOptions& options) const override;
   void BuildGLList(const bool onlyIndependentAtoms, const REAL xMin, const REAL xMax,
                    const REAL yMin, const REAL yMax, const REAL zMin, const REAL zMax,
                    const bool displayEnantiomer, const bool displayNames) const override;
   void InitParameters() override;
   /// x, y and z share one group; the occupancy gets its own.
   void AssignParameterGroups(const RefinableObj& obj, LongVector& groupIndex,
                              int32_t& firstGroup) const override;
   WXCrystObjBasic* WXCreate(WXCrystObjBasic* parent) override;
   void XMLOutput(std::ostream& os, int indent = 0) const override;
   void XMLInput(std::istream& is, const XMLTag& tag) override;

   /// The scattering power; null for a dummy atom.
   const ScatteringPower* GetScatteringPowerPtr() const { return mpScattPowAtom; }
   /// The scattering power; raises DelmoraException for a dummy atom.
   const ScatteringPower& GetScatteringPower() const;
   bool IsDummy() const { return mpScattPowAtom == nullptr; }

private:
   /// Positions drawn: the unique symmetric copies reduced into [0, 1), each with the
   /// 27 lattice translations kept strictly inside the limits (fractional coordinates).
   RealMatrix DrawnPositions(const bool onlyIndependent, const REAL xMin, const REAL xMax,
                             const REAL yMin, const REAL yMax, const REAL zMin,
                             const REAL zMax) const;

   mutable ScatteringComponentList mScattCompList;
   const ScatteringPower* mpScattPowAtom;
};

} // namespace Delmora

#endif
