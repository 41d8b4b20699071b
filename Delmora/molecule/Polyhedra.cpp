/*
 * Builds molecules made of a central atom at the origin and ligands around it at a given distance,
 * with restraints that hold the shape. Each public builder works out ideal ligand positions and
 * lists of ligand pairs, then passes them to one shared routine that adds the atoms, the
 * centre-ligand bonds and the pair restraints. The shape is held either by ligand-ligand distances
 * or by ligand-centre-ligand angles, depending on the builder. The caller owns the returned
 * molecule, and a clash of atom names ends the build with an exception.
 */
#include "Delmora/molecule/Polyhedra.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/molecule/Molecule.h"

namespace Delmora
{

namespace
{
// Ligand position relative to the central atom, kept in double and converted to REAL only when the
// atom is added.
struct Point
{
   double x, y, z;
};

// Ligand k (1-based) pairs.
typedef std::vector<std::pair<int, int>> Pairs;

// Adds an atom; one the molecule refuses (its name is taken) stops the build.
void AddAtomOrThrow(Molecule& mol, const char* builder, const Point& p,
                    const ScatteringPower& power, const std::string& atomName)
{
   // A null result means that the atom was refused. A central power named "O1" with a ligand power
   // named "O" ends here, because ligand 1 would also be called "O1".
   if (mol.AddAtom(REAL(p.x), REAL(p.y), REAL(p.z), &power, atomName, true) != nullptr) return;
   throw DelmoraException(std::string(builder) + "(): cannot build Molecule:" + mol.GetName() +
                          ": the atom \"" + atomName +
                          "\" would have the name of another of its atoms (the central atom is "
                          "named after its scattering power, ligand k after the ligand power "
                          "and k); rename a scattering power");
}

// Shared build for all the shapes. Pair numbers index the atom list directly: the central atom is
// added first and takes index 0, so ligand k sits at index k. An empty pair list adds nothing, and
// the edge length or angle given with it is then unused.
Molecule* MakePolyhedron(const char* builder, const ScatteringPower& central,
                         const ScatteringPower& ligand, Crystal& crystal, const std::string& name,
                         const REAL distance, const std::vector<Point>& ligands, const Pairs& edges,
                         const double edgeLength, const Pairs& angles, const REAL angle)
{
   // Held by a smart pointer until the end, so that an exception from a refused atom or a failed
   // restraint frees the half-built molecule.
   std::unique_ptr<Molecule> mol(new Molecule(crystal, name));
   AddAtomOrThrow(*mol, builder, Point{0, 0, 0}, central, central.GetName());
   for (size_t k = 0; k < ligands.size(); ++k)
      AddAtomOrThrow(*mol, builder, ligands[k], ligand, ligand.GetName() + std::to_string(k + 1));
   std::vector<MolAtom*>& atoms = mol->GetAtomList();
   // Starts at 1 to skip the central atom, which is one end of these bonds.
   for (size_t k = 1; k < atoms.size(); ++k)
      mol->AddBond(*atoms[0], *atoms[k], distance, REAL(0.05), 1, true);
   for (const std::pair<int, int>& e : edges)
      mol->AddBond(*atoms[size_t(e.first)], *atoms[size_t(e.second)], REAL(edgeLength), REAL(0.05),
                   1, true);
   // The central atom goes in the middle, as the vertex of the angle.
   for (const std::pair<int, int>& a : angles)
      mol->AddBondAngle(*atoms[size_t(a.first)], *atoms[0], *atoms[size_t(a.second)], angle,
                        REAL(0.05), true);
   return mol.release();
}
} // namespace

Molecule* MakeTetrahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance)
{
   const double d = distance;
   // One ligand lies on the z axis and three form the base below. The rounded factors keep the
   // base ligands very close to d from the centre: 0.943^2 + 0.333^2 is about 1.0001.
   const std::vector<Point> p = {{0, 0, d},
                                 {0, 0.943 * d, -0.333 * d},
                                 {0.817 * d, -0.472 * d, -0.333 * d},
                                 {-0.817 * d, -0.472 * d, -0.333 * d}};
   // All six ligand pairs get the same angle, since any two corners of a tetrahedron are
   // equivalent.
   return MakePolyhedron("MakeTetrahedron", central, ligand, crystal, name, distance, p, {}, 0,
                         {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
                         REAL(109.5 * M_PI / 180));
}

Molecule* MakeOctahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                         Crystal& crystal, const std::string& name, const REAL distance)
{
   const double d = distance;
   const std::vector<Point> p = {{0, 0, d},  {d, 0, 0},  {0, d, 0},
                                 {-d, 0, 0}, {0, -d, 0}, {0, 0, -d}};
   // Only the twelve pairs at right angles are listed. The opposite pairs 1-6, 2-4 and 3-5 stand
   // at 180 degrees and must stay out of a list that shares a single 90 degree target.
   return MakePolyhedron("MakeOctahedron", central, ligand, crystal, name, distance, p, {}, 0,
                         {{1, 2},
                          {1, 3},
                          {1, 4},
                          {1, 5},
                          {6, 2},
                          {6, 3},
                          {6, 4},
                          {6, 5},
                          {2, 3},
                          {3, 4},
                          {4, 5},
                          {5, 2}},
                         REAL(M_PI / 2));
}

Molecule* MakeSquarePlane(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance)
{
   const double d = distance;
   const std::vector<Point> p = {{d, 0, 0}, {0, d, 0}, {-d, 0, 0}, {0, -d, 0}};
   // The pairs run round the square; the opposite ligands 1-3 and 2-4 are left out because their
   // angle is 180 degrees, not 90.
   return MakePolyhedron("MakeSquarePlane", central, ligand, crystal, name, distance, p, {}, 0,
                         {{1, 2}, {2, 3}, {3, 4}, {4, 1}}, REAL(M_PI / 2));
}

Molecule* MakeCube(const ScatteringPower& central, const ScatteringPower& ligand, Crystal& crystal,
                   const std::string& name, const REAL distance)
{
   // A corner (a, a, a) lies a * sqrt(3) from the centre, so this puts the ligands at the
   // requested distance. The cube edge is then 2a: a distance of 2 gives a = 1.155 and an edge of
   // 2.309.
   const double a = distance / std::sqrt(3.0);
   const std::vector<Point> p = {{a, -a, a},  {a, a, a},  {-a, a, a},  {-a, -a, a},
                                 {a, -a, -a}, {a, a, -a}, {-a, a, -a}, {-a, -a, -a}};
   return MakePolyhedron("MakeCube", central, ligand, crystal, name, distance, p,
                         {{1, 2},
                          {2, 3},
                          {3, 4},
                          {4, 1},
                          {5, 6},
                          {6, 7},
                          {7, 8},
                          {8, 5},
                          {1, 5},
                          {2, 6},
                          {3, 7},
                          {4, 8}},
                         2 * a, {}, 0);
}

Molecule* MakeSquareAntiprism(const ScatteringPower& central, const ScatteringPower& ligand,
                              Crystal& crystal, const std::string& name, const REAL distance)
{
   // The lower square is turned by 45 degrees, with its corners on the x and y axes. Taking b =
   // sqrt(2) * a gives it the same side as the upper one, sqrt(2) * b = 2a, and the same distance
   // from the centre, since b^2 + a^2 = 3a^2.
   const double a = distance / std::sqrt(3.0), b = std::sqrt(2.0) * a;
   const std::vector<Point> p = {{a, -a, a}, {a, a, a},  {-a, a, a},  {-a, -a, a},
                                 {b, 0, -a}, {0, b, -a}, {-b, 0, -a}, {0, -b, -a}};
   // The shared routine takes one edge length per call, so it gets the eight edges of the two
   // squares, and the edges between the squares are added afterwards with their own length. Taking
   // ownership again frees the molecule if one of those additions throws.
   std::unique_ptr<Molecule> mol(MakePolyhedron(
      "MakeSquareAntiprism", central, ligand, crystal, name, distance, p,
      {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7}, {7, 8}, {8, 5}}, 2 * a, {}, 0));
   std::vector<MolAtom*>& atoms = mol->GetAtomList();
   const Pairs lateral = {{5, 1}, {5, 2}, {6, 2}, {6, 3}, {7, 3}, {7, 4}, {8, 4}, {8, 1}};
   for (const std::pair<int, int>& e : lateral)
      mol->AddBond(*atoms[size_t(e.first)], *atoms[size_t(e.second)], REAL(std::sqrt(5.0) * a),
                   REAL(0.05), 1, true);
   return mol.release();
}

Molecule* MakeTrigonalPrism(const ScatteringPower& central, const ScatteringPower& ligand,
                            Crystal& crystal, const std::string& name, const REAL distance)
{
   // Makes all nine edges equal to e = 2h. The triangles have circumradius r = e / sqrt(3), so r^2
   // + h^2 = 7h^2 / 3, which equals distance^2 for this h.
   const double h = distance * std::sqrt(3.0 / 7.0), e = 2 * h, r = e / std::sqrt(3.0);
   const std::vector<Point> p = {{r, 0, h},  {-r / 2, h, h},  {-r / 2, -h, h},
                                 {r, 0, -h}, {-r / 2, h, -h}, {-r / 2, -h, -h}};
   return MakePolyhedron("MakeTrigonalPrism", central, ligand, crystal, name, distance, p,
                         {{1, 2}, {1, 3}, {2, 3}, {4, 5}, {4, 6}, {5, 6}, {1, 4}, {2, 5}, {3, 6}},
                         e, {}, 0);
}

Molecule* MakeIcosahedron(const ScatteringPower& central, const ScatteringPower& ligand,
                          Crystal& crystal, const std::string& name, const REAL distance)
{
   // The corners are those of three perpendicular golden rectangles with half-sides q and p = phi
   // * q. Dividing by sqrt(phi^2 + 1) puts them at the requested distance, and the edge is 2q: a
   // distance of 1 gives q = 0.526 and an edge of 1.051.
   const double phi = (std::sqrt(5.0) + 1) / 2, q = distance / std::sqrt(phi * phi + 1),
                p = phi * q;
   const std::vector<Point> pts = {{0, p, q}, {0, p, -q}, {0, -p, q}, {0, -p, -q},
                                   {q, 0, p}, {-q, 0, p}, {q, 0, -p}, {-q, 0, -p},
                                   {p, q, 0}, {p, -q, 0}, {-p, q, 0}, {-p, -q, 0}};
   // The thirty edges, five meeting at each ligand. The numbers follow the order of pts, so
   // reordering the points means renumbering these pairs.
   return MakePolyhedron("MakeIcosahedron", central, ligand, crystal, name, distance, pts,
                         {{1, 2},  {1, 11}, {1, 6},  {1, 5},  {1, 9},  {2, 11}, {11, 6}, {6, 5},
                          {5, 9},  {9, 2},  {4, 3},  {4, 12}, {4, 8},  {4, 7},  {4, 10}, {3, 12},
                          {12, 8}, {8, 7},  {7, 10}, {10, 3}, {3, 5},  {3, 6},  {12, 6}, {12, 11},
                          {8, 11}, {8, 2},  {7, 2},  {7, 9},  {10, 9}, {10, 5}},
                         2 * q, {}, 0);
}

Molecule* MakeTriangle(const ScatteringPower& central, const ScatteringPower& ligand,
                       Crystal& crystal, const std::string& name, const REAL distance)
{
   // Height of ligands 2 and 3 off the x axis: (d/2)^2 + s^2 = d^2 keeps them as far from the
   // centre as ligand 1, at 120 degrees to each other.
   const double d = distance, s = std::sqrt(3.0) / 2 * d;
   const std::vector<Point> p = {{d, 0, 0}, {-d / 2, s, 0}, {-d / 2, -s, 0}};
   return MakePolyhedron("MakeTriangle", central, ligand, crystal, name, distance, p, {}, 0,
                         {{1, 2}, {1, 3}, {2, 3}}, REAL(2 * M_PI / 3));
}

} // namespace Delmora
