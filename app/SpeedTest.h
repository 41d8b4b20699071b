// The built-in speed test of the optimiser and the structure-factor code.
#ifndef TARSEL_SPEEDTEST_H
#define TARSEL_SPEEDTEST_H

#include <memory>
#include <string>

#include "Delmora/core/General.h"

namespace Delmora
{
class Crystal;
}

namespace Tarsel
{

/// Result of one speed-test case.
struct SpeedTestResult
{
   long nbAtom = 0;
   long nbAtomType = 0;
   std::string spaceGroup;
   long radiationType = 0; ///< 0 neutron, 1 X-ray, 2 electron
   long nbReflections = 0;
   long dataType = 0; ///< 0 single crystal, 1 powder
   Delmora::REAL bogoMRAPS = 0;
   Delmora::REAL bogoMRAPS_n = 0;
   Delmora::REAL bogoSPS = 0;
};

/// The crystal of a case: 20 oxygen atoms of 4 powers at the origin, no dynamical occupancy
/// correction.
std::unique_ptr<Delmora::Crystal> MakeSpeedTestCrystal(const std::string& spaceGroup);

/// Times one case: a 20-atom crystal against single-crystal or powder data.
SpeedTestResult RunSpeedTestCase(const std::string& spaceGroup, const long radiationType,
                                 const long nbReflections, const long dataType,
                                 const Delmora::REAL time);

/// Runs the 16 cases and prints the table and the speed index.
void RunSpeedTests();

} // namespace Tarsel

#endif
