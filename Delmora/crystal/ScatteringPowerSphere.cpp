#include "Delmora/crystal/ScatteringPowerSphere.h"

#include <cmath>
#include <iostream>

#include "Delmora/scattering/ScatteringData.h"
#include "Delmora/core/WindowHooks.h"
#include "Delmora/core/XMLRead.h"
#include "Delmora/core/XMLTag.h"

namespace Delmora {

namespace {
const double kTwoPi = 6.283185307179586;
const REAL kDefaultRadius = 3.56;
const float kDefaultGrey = 0.2f;
}  // namespace

ScatteringPowerSphere::ScatteringPowerSphere() : mSphereBiso(1), mRadius(kDefaultRadius) {
  std::cout << "Creating scattering power for fullerene" << std::endl;
  mName = "C60";
  SetColour(kDefaultGrey, kDefaultGrey, kDefaultGrey);
  InitParameters();
}

ScatteringPowerSphere::ScatteringPowerSphere(const std::string& name, const REAL radius,
                                             const REAL bIso)
    : ScatteringPowerSphere() {
  Init(name, radius, bIso);
}

ScatteringPowerSphere::~ScatteringPowerSphere() {}

const std::string& ScatteringPowerSphere::GetClassName() const {
  static const std::string className = "ScatteringPowerSphere";
  return className;
}

void ScatteringPowerSphere::Init(const std::string& name, const REAL radius, const REAL bIso) {
  SetName(name);
  mClock.Tick();
  mRadius = radius;
  mSphereBiso = bIso;
}

RealVector ScatteringPowerSphere::GetScatteringFactor(const ScatteringData& data, const int) const {
  data.CalcSinThetaLambda();
  RealVector sf(data.GetSinThetaOverLambda());
  const REAL k = static_cast<REAL>(kTwoPi * mRadius);
  for (int32_t i = 0; i < sf.numElements(); ++i) sf(i) *= k;
  const int n = data.GetUsedReflectionCount();
  for (int i = 0; i < n && i < sf.numElements(); ++i) {
    const REAL x = sf(i);
    sf(i) = x != 0 ? std::sin(x) / x : REAL(1);  // limit 1 at s = 0
  }
  return sf;
}

REAL ScatteringPowerSphere::GetForwardScatteringFactor(const int) const { return 1; }

RealVector ScatteringPowerSphere::GetTemperatureFactor(const ScatteringData& data, const int) const {
  data.CalcSinThetaLambda();
  const RealVector& s = data.GetSinThetaOverLambda();
  RealVector t(s.numElements());
  for (int32_t i = 0; i < s.numElements(); ++i) t(i) = std::exp(-mSphereBiso * s(i) * s(i));
  return t;
}

RealVector ScatteringPowerSphere::GetFPrime(const ScatteringData&, const int) const {
  RealVector r(1);
  r(0) = 0;
  return r;
}

RealVector ScatteringPowerSphere::GetFDoublePrime(const ScatteringData&, const int) const {
  RealVector r(1);
  r(0) = 0;
  return r;
}

REAL ScatteringPowerSphere::GetRadius() const { return mRadius; }

void ScatteringPowerSphere::InitParameters() {
  if (GetParCount() > 0) return;
  {
    RefinablePar p("Radius", &mRadius, 3., 5., gCategoryScatteringPower, REFPAR_DERIV_STEP_RELATIVE,
                   true, true, true, false, 1.);
    p.SetDerivStep(1e-3);
    p.SetGlobalOptimStep(.1);
    p.AssignClock(mClock);
    AddPar(p);
  }
  {
    RefinablePar p("Biso", &mSphereBiso, 0.1, 5., gCategoryIsotropic, REFPAR_DERIV_STEP_ABSOLUTE,
                   true, true, true, false, 1.);
    p.SetDerivStep(1e-3);
    p.SetGlobalOptimStep(.5);
    p.AssignClock(mClock);
    AddPar(p);
  }
}

void ScatteringPowerSphere::Print() const {}

void ScatteringPowerSphere::XMLOutput(std::ostream& os, int indent) const {
  XMLTag tag("ScatteringPowerSphere");
  tag.AddAttribute("Name", GetName());
  XMLWriteIndent(os, indent);
  os << tag << std::endl;

  GetPar(&mRadius)->XMLOutput(os, "Radius", indent + 1);
  os << std::endl;
  GetPar(&mSphereBiso)->XMLOutput(os, "Biso", indent + 1);
  os << std::endl;

  XMLTag colour("RGBColour");
  XMLWriteIndent(os, indent + 1);
  os << colour << XMLNumber(mColourRGB[0]) << " " << XMLNumber(mColourRGB[1]) << " " << XMLNumber(mColourRGB[2]);
  colour.SetIsEndTag(true);
  os << colour << std::endl;

  tag.SetIsEndTag(true);
  XMLWriteIndent(os, indent);
  os << tag << std::endl;
}

void ScatteringPowerSphere::XMLInput(std::istream& is, const XMLTag& tagg) {
  for (int i = 0; i < tagg.GetAttributeCount(); ++i) {
    if (tagg.GetAttributeName(i) == "Name") SetName(tagg.GetAttributeValue(i));
    // "Symbol" is accepted and ignored.
  }
  mRadius = kDefaultRadius;
  SetColour(kDefaultGrey, kDefaultGrey, kDefaultGrey);
  if (GetParCount() == 0) InitParameters();
  mClock.Tick();

  const std::string truncated =
      "ScatteringPowerSphere::XMLInput(): end of input before </ScatteringPowerSphere> (" +
      GetName() + ")";
  while (true) {
    XMLTag tag(is);
    if (tag.GetName().empty()) {
      if (!is) throw DelmoraException(truncated);
      continue;
    }
    if (tag.GetName() == "ScatteringPowerSphere" && tag.IsEndTag()) return;
    if (tag.GetName() == "RGBColour" && !tag.IsEndTag() && !tag.IsEmptyTag()) {
      float r = 0, g = 0, b = 0;
      is >> r >> g >> b;
      if (!is) throw DelmoraException("ScatteringPowerSphere::XMLInput(): unreadable RGBColour (" +
                                      GetName() + ")");
      SetColour(r, g, b);
      XMLTag end(is);  // </RGBColour>
      continue;
    }
    if (tag.GetName() == "Par" && !tag.IsEndTag()) {
      std::cout << tag << std::endl;
      std::string name;
      tag.GetAttribute("Name", name);
      if (name == "Radius") {
        GetPar(&mRadius)->XMLInput(is, tag);
      } else if (name == "Biso") {
        GetPar(&mSphereBiso)->XMLInput(is, tag);
      } else if (!tag.IsEmptyTag()) {
        // Unknown parameter: skip up to its end tag.
        while (true) {
          XMLTag t(is);
          if (t.GetName().empty() && !is) throw DelmoraException(truncated);
          if (t.GetName() == "Par" && t.IsEndTag()) break;
        }
      }
      continue;
    }
    // Any other tag is skipped.
  }
}

WXCrystObjBasic* ScatteringPowerSphere::WXCreate(WXCrystObjBasic* parent) {
  mpWXCrystObj = CreateObjWindow("ScatteringPowerSphere", parent, static_cast<void*>(this));
  return mpWXCrystObj;
}

}  // namespace Delmora
