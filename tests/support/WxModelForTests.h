// A small model object for window tests: three parameters (limited, periodic, free) and one
// option with three choices.
#ifndef TARSEL_TESTS_WXMODELFORTESTS_H
#define TARSEL_TESTS_WXMODELFORTESTS_H

#include <string>

#include "Delmora/core/RefinableObj.h"

namespace tarsel_test
{

// Gives window tests a small object whose values they can reach directly. The constructor
// registers the parameters with the addresses of mX, mPhase and mAngle, then fills mMode and adds
// it as an option, so both refer to members of this object.
class ThreeParObject : public Delmora::RefinableObj
{
public:
   ThreeParObject() : RefinableObj(true)
   {
      using namespace Delmora;
      SetName("three");
      AddPar(new RefinablePar("x", &mX, 0, 2, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE, true,
                              false, true, false, 1, 1));
      AddPar(new RefinablePar("phase", &mPhase, 0, 1, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                              false, false, true, true, 1, 1));
      // 57.29578 is 180/pi, the factor from radians to degrees: 0.5 rad is about 28.65 degrees.
      AddPar(new RefinablePar("angle", &mAngle, -10, 10, gCategoryRoot, REFPAR_DERIV_STEP_ABSOLUTE,
                              false, false, true, false, 57.29578f, 1));
      // Init gets pointers to these strings; being static, they outlive the constructor. Its count
      // of 3 must match the choices.
      static const std::string title("Mode");
      static const std::string choices[] = {"First", "Second", "Third"};
      mMode.Init(3, &title, choices);
      AddOption(&mMode);
   }
   const std::string& GetClassName() const override
   {
      static const std::string name("ThreeParObject");
      return name;
   }
   Delmora::REAL mX = 0.5f, mPhase = 0.25f, mAngle = 0.5f;
   Delmora::RefObjOpt mMode;
};

} // namespace tarsel_test

#endif
