// The "Crystal", "ScatteringPowerAtom" and "Atom" elements: layout, round trips and the
// reader's accepted forms and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "Delmora/crystal/Atom.h"
#include "Delmora/crystal/Crystal.h"
#include "Delmora/crystal/ScatteringPower.h"
#include "Delmora/crystal/ScatteringPowerSphere.h"
#include "Delmora/io/XMLFile.h"
#include "Delmora/core/XMLTag.h"
#include "support/XMLTestSupport.h"

using namespace Delmora;
using tarsel_test::ErrorOf;
using tarsel_test::Write;

namespace
{
class XMLCrystal : public tarsel_test::ModelFileTest
{
};

// Reads a crystal element (the text starts with its opening tag) into crystal.
void Read(Crystal& crystal, const std::string& text)
{
   // The opening tag is consumed here and XMLInput reads the rest of the same stream up to the
   // closing tag. A failed ASSERT leaves only this helper.
   std::istringstream is(text);
   XMLTag tag(is);
   ASSERT_EQ(tag.GetName(), "Crystal");
   crystal.XMLInput(is, tag);
}

// The reference points into the crystal's own registry, so its address can be compared with the
// power an atom holds.
const ScatteringPower& Power(const Crystal& c, const std::string& name)
{
   const ObjRegistry<ScatteringPower>& reg = c.GetScatteringPowerRegistry();
   return reg.GetObj(reg.Find(name));
}

// The cast is to a reference, so a scatterer of another class throws std::bad_cast and does not
// give a null pointer.
const Atom& AtomAt(const Crystal& c, const int i)
{
   return dynamic_cast<const Atom&>(c.GetScatterer(i));
}

// A crystal with everything its element holds: a cell edge above the move limits, powers
// of both kinds, an atom of occupancy 0, a coordinate outside [0, 1), a dummy atom, both
// tables and a name that needs escaping.
Crystal* FullCrystal()
{
   // Angles are in radians, and 1.7 is about 97.4 degrees. The space group is monoclinic with b as
   // its unique axis, so only beta may differ from a right angle.
   Crystal* c = new Crystal(150, 6, 7, REAL(M_PI / 2), REAL(1.7), REAL(M_PI / 2), "P 1 21/c 1");
   c->SetName("Ca \"oxide\" <1>");
   ScatteringPowerAtom* ca = new ScatteringPowerAtom("Ca", "Ca", 0.5);
   ScatteringPowerAtom* o = new ScatteringPowerAtom("O", "O", 1.2);
   // Atoms and table entries refer to powers by pointer, so the powers are created and inserted
   // first. The tests that use this crystal delete only the crystal, not the powers or atoms given
   // to it.
   c->InsertScatteringPower(ca);
   c->InsertScatteringPower(o);
   c->InsertScatteringPower(new ScatteringPowerSphere());
   ca->SetColour(1, 0.5, 0.5);
   c->InsertScatterer(new Atom(0.1, 0.2, -0.3, "Ca1", ca, 0));
   c->InsertScatterer(new Atom(0.5, 0.5, 0.5, "O1", o, 0.5));
   // A null power is what makes an atom a dummy.
   c->InsertScatterer(new Atom(0.25, 0.5, 0.75, "Dummy", nullptr));
   // Without the fourth argument merging is allowed, as the AllowMerge="1" expected in the written
   // text shows. The next entry turns it off, so both states go through the round trip.
   c->SetAntiBumpDistance(*o, *o, 1.5);
   c->SetAntiBumpDistance(*o, *ca, 2.0, false);
   c->SetAntiBumpScale(2);
   c->SetBondValenceR0(*ca, *o, 1.967f);
   c->SetBondValenceCostScale(3);
   return c;
}
} // namespace

TEST_F(XMLCrystal, EmptyCrystalLayout)
{
   // The expected text asks the crystal for its symbol, so the comparison does not depend on how
   // "P1" is spelled after it has been looked up.
   Crystal c(10, 10, 10, "P1");
   c.SetName("Cub");
   const std::string lattice = "Refined=\"0\" Limited=\"1\" Min=\"1\" Max=\"100\"";
   // Angle limits are written in degrees: 28.64789 is 0.5 radian and 171.88734 is 3 radians.
   const std::string angle = "Refined=\"0\" Limited=\"1\" Min=\"28.64789\" Max=\"171.88734\"";
   // The comparison is exact, so the blank lines after the options and before the closing tag are
   // part of the expected layout.
   const std::string expected =
      "  <Crystal Name=\"Cub\" SpaceGroup=\"" + c.GetSpaceGroup().GetSymbol() +
      "\">\n"
      "    <Par " +
      lattice +
      " Name=\"a\">10</Par>\n"
      "    <Par " +
      lattice +
      " Name=\"b\">10</Par>\n"
      "    <Par " +
      lattice +
      " Name=\"c\">10</Par>\n"
      "    <Par " +
      angle +
      " Name=\"alpha\">90</Par>\n"
      "    <Par " +
      angle +
      " Name=\"beta\">90</Par>\n"
      "    <Par " +
      angle +
      " Name=\"gamma\">90</Par>\n"
      "    <Option Name=\"Constrain Lattice to SpaceGroup Symmetry\" Choice=\"0\" ChoiceName=\"Yes (Default)\"/>\n\n"
      "    <Option Name=\"Use Dynamical Occupancy Correction\" Choice=\"1\" ChoiceName=\"Yes\"/>\n\n"
      "    <Option Name=\"Display Enantiomer\" Choice=\"0\" ChoiceName=\"No\"/>\n\n"
      "\n"
      "\n"
      "  </Crystal>\n";
   EXPECT_EQ(Write(c), expected);
   // A scale without table entries is not written.
   c.SetAntiBumpScale(5);
   c.SetBondValenceCostScale(5);
   EXPECT_EQ(Write(c), expected);
}

TEST_F(XMLCrystal, RoundTripKeepsEveryValue)
{
   Crystal* original = FullCrystal();
   const std::string first = Write(*original);
   EXPECT_NE(first.find("Name=\"Ca &quot;oxide&quot; &lt;1&gt;\""), std::string::npos) << first;
   EXPECT_NE(
      first.find(
         "<AntiBumpDistance ScattPow1=\"O\" ScattPow2=\"O\" AllowMerge=\"1\">1.5</AntiBumpDistance>"),
      std::string::npos);
   // A dummy atom has no ScattPow attribute, and its absence is what tells the reader to make a
   // dummy again.
   EXPECT_NE(first.find("<Atom Name=\"Dummy\">\n"), std::string::npos) << first;

   Crystal copy;
   Read(copy, first);
   // Equal text alone would miss a value that the writer leaves out, so the checks below look at
   // the objects themselves.
   EXPECT_EQ(Write(copy), first);

   EXPECT_EQ(copy.GetName(), "Ca \"oxide\" <1>");
   EXPECT_EQ(copy.GetSpaceGroup().GetSymbol(), "P 1 21/c 1");
   EXPECT_FLOAT_EQ(copy.GetLatticeParameter(0), 150); // above the limit of 100, not clamped
   EXPECT_FLOAT_EQ(copy.GetLatticeParameter(4), 1.7f);
   ASSERT_EQ(copy.GetNbScatterer(), 3);
   ASSERT_EQ(copy.GetScatteringPowerRegistry().GetCount(), 3);
   // The third power must come back as its own class, not as an atom power. Its position in the
   // registry follows the order of insertion.
   EXPECT_EQ(copy.GetScatteringPowerRegistry().GetObj(2).GetClassName(), "ScatteringPowerSphere");
   const Atom& ca1 = AtomAt(copy, 0);
   EXPECT_EQ(ca1.GetName(), "Ca1");
   // The atom must point to the copy's power of that name, not to the one in the original crystal,
   // which is still alive here.
   EXPECT_EQ(ca1.GetScatteringPowerPtr(), &Power(copy, "Ca"));
   EXPECT_FLOAT_EQ(ca1.GetOccupancy(), 0); // below the limit of 0.01, not clamped
   EXPECT_FLOAT_EQ(ca1.GetZ(), -0.3f);     // kept as saved, not brought into [0, 1)
   const Atom& dummy = AtomAt(copy, 2);
   EXPECT_TRUE(dummy.IsDummy());
   EXPECT_FLOAT_EQ(dummy.GetX(), 0.25f);
   EXPECT_FLOAT_EQ(dummy.GetZ(), 0.75f);
   const ScatteringPower& ca = Power(copy, "Ca");
   const ScatteringPower& o = Power(copy, "O");
   EXPECT_FLOAT_EQ(ca.GetBiso(), 0.5f);
   EXPECT_FLOAT_EQ(ca.GetColourRGB()[1], 0.5f);
   EXPECT_FLOAT_EQ(copy.GetAntiBumpDistance(o, o), 1.5f);
   EXPECT_TRUE(copy.GetAntiBumpAllowMerge(o, o));
   // The entry was set as O with Ca and is asked for as Ca with O, since a pair has no direction.
   // The bond valence value below is reversed in the same way.
   EXPECT_FLOAT_EQ(copy.GetAntiBumpDistance(ca, o), 2.0f);
   EXPECT_FALSE(copy.GetAntiBumpAllowMerge(ca, o));
   EXPECT_FLOAT_EQ(copy.GetAntiBumpScale(), 2);
   EXPECT_FLOAT_EQ(copy.GetBondValenceR0(o, ca), 1.967f);
   EXPECT_FLOAT_EQ(copy.GetBondValenceCostScale(), 3);
   delete original;
}

TEST_F(XMLCrystal, TableLinesFollowThePowerList)
{
   // Entries are set in an order unrelated to the list, with pairs reversed: the lines
   // follow the list order of the powers, lower index first, whatever the addresses.
   Crystal c(10, 10, 10, "P1");
   ScatteringPowerAtom* p[3];
   const char* names[3] = {"C", "N", "O"};
   // Each pointer is kept while the power is inserted, because the table entries below need the
   // same objects. The list order becomes C, N, O.
   for (int i = 0; i < 3; ++i)
      c.InsertScatteringPower(p[i] = new ScatteringPowerAtom(names[i], names[i]));
   c.SetAntiBumpDistance(*p[2], *p[2], 1);
   c.SetAntiBumpDistance(*p[2], *p[0], 2);
   c.SetAntiBumpDistance(*p[1], *p[0], 3);
   c.SetBondValenceR0(*p[2], *p[1], 4);
   c.SetBondValenceR0(*p[1], *p[0], 5);
   const std::string text = Write(c);
   // By index the distances are C-N (0,1), C-O (0,2) and O-O (2,2), so their values come out as 3,
   // 2, 1 although they were set as 1, 2, 3. The bond valence values 4 and 5 swap places likewise.
   // Each table is followed by its scale.
   const char* lines[] = {"ScattPow1=\"C\" ScattPow2=\"N\" AllowMerge=\"1\">3<",
                          "ScattPow1=\"C\" ScattPow2=\"O\" AllowMerge=\"1\">2<",
                          "ScattPow1=\"O\" ScattPow2=\"O\" AllowMerge=\"1\">1<",
                          "<AntiBumpScale>",
                          "ScattPow1=\"C\" ScattPow2=\"N\">5<",
                          "ScattPow1=\"N\" ScattPow2=\"O\">4<",
                          "<BondValenceCostScale>"};
   std::string::size_type at = 0;
   for (const char* line : lines)
   {
      // The search starts at the previous match, so a line that is present but too early in the
      // text counts as missing.
      const std::string::size_type found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text;
      at = found;
   }
   // Tables are written two levels below the crystal.
   EXPECT_NE(text.find("\n      <AntiBumpDistance ScattPow1=\"C\""), std::string::npos);
}

TEST_F(XMLCrystal, AnisotropicPowerLeavesAnEmptyLineForBiso)
{
   ScatteringPowerAtom p("Fe", "Fe", 0.7f);
   RealVector betas(6);
   for (int i = 0; i < 6; ++i) betas(i) = 0.01f;
   // Setting the six betas makes the power anisotropic, and the Biso of 0.7 given to the
   // constructor is then no longer written.
   p.SetBetas(betas);
   const std::string text = Write(p, 0);
   // Position 0 means that the text starts this way, with the blank line standing where the Biso
   // parameter would be.
   EXPECT_EQ(text.find("<ScatteringPowerAtom Name=\"Fe\" Symbol=\"Fe\">\n\n  <Par "), 0u) << text;
   EXPECT_EQ(text.find("Name=\"Biso\""), std::string::npos);
}

namespace
{
// The bodies below refer to these two powers by name. They have to come before any atom or table
// line that uses them, because the reader looks up a power as soon as it meets the reference.
const std::string kPowers = "<ScatteringPowerAtom Name=\"C\" Symbol=\"C\"></ScatteringPowerAtom>"
                            "<ScatteringPowerAtom Name=\"O\" Symbol=\"O\"></ScatteringPowerAtom>";
// One element body with the state it must lead to. The body is wrapped in a crystal element and
// read into a new Crystal before the check runs.
struct ReaderCase
{
   // Added to the trace of each failed check, as the cases share one loop.
   const char* what;
   std::string body; // inside <Crystal Name="x" SpaceGroup="P1"> ... </Crystal>
   // A failed ASSERT inside a check leaves only that check, and the remaining cases still run.
   std::function<void(const Crystal&)> check;
};
} // namespace

TEST_F(XMLCrystal, ReaderForms)
{
   const ReaderCase cases[] = {
      {"AntiBumpDistance without AllowMerge: merging only for one power with itself",
       kPowers + "<AntiBumpDistance ScattPow1=\"C\" ScattPow2=\"O\">1.5</AntiBumpDistance>"
                 "<AntiBumpDistance ScattPow1=\"O\" ScattPow2=\"O\">1.2</AntiBumpDistance>",
       [](const Crystal& c)
       {
          // When the attribute is missing the reader decides by the pair. This differs from
          // SetAntiBumpDistance, which allows merging by default for two different powers as well.
          EXPECT_FALSE(c.GetAntiBumpAllowMerge(Power(c, "C"), Power(c, "O")));
          EXPECT_TRUE(c.GetAntiBumpAllowMerge(Power(c, "O"), Power(c, "O")));
          // The table stores squared distances. Adding both entries, 2.25 + 1.44 = 3.69, makes the
          // check independent of their order in the table.
          EXPECT_FLOAT_EQ(c.GetAntiBumpTable().begin()->second.squaredDistance +
                             std::next(c.GetAntiBumpTable().begin())->second.squaredDistance,
                          1.5f * 1.5f + 1.2f * 1.2f);
       }},
      {"a space group without lattice elements leaves 1, 2, 3 and right angles", "",
       [](const Crystal& c)
       {
          // No Par element was read, so these are the values that the newly constructed Crystal
          // already had.
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(0), 1);
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(1), 2);
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(2), 3);
          for (int i = 3; i < 6; ++i) EXPECT_FLOAT_EQ(c.GetLatticeParameter(i), REAL(M_PI / 2));
       }},
      {"ghost atoms are read under ML-NbGhost only, colours as three numbers",
       "<ScatteringPowerAtom Name=\"C\" Symbol=\"C\">"
       "<Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"10\" Name=\"ML-Nb Ghost Atoms\">3</Par>"
       "<Par Refined=\"0\" Limited=\"1\" Min=\"0\" Max=\"10\" Name=\"ML-NbGhost\">2</Par>"
       "<RGBColour>1 0.5 0.5</RGBColour></ScatteringPowerAtom>",
       [](const Crystal& c)
       {
          const ScatteringPower& p = Power(c, "C");
          // The parameter named "ML-Nb Ghost Atoms" holds 3 and must have no effect; the 2 comes
          // from "ML-NbGhost".
          EXPECT_FLOAT_EQ(p.GetMaximumLikelihoodNbGhostAtoms(), 2);
          EXPECT_FLOAT_EQ(p.GetColourRGB()[0], 1);
          EXPECT_FLOAT_EQ(p.GetColourRGB()[1], 0.5f);
          EXPECT_FLOAT_EQ(p.GetColourRGB()[2], 0.5f);
       }},
      {"an unknown element is skipped whole, its inner atoms and parameters included",
       kPowers +
          "<Polymer Name=\"mol\"><Atom Name=\"C1\" ScattPow=\"C\" x=\"0\" y=\"0\" z=\"0\" Occup=\"1\"/>"
          "<Par Refined=\"1\" Limited=\"0\" Min=\"0\" Max=\"1\" Name=\"a\">55</Par>"
          "<Polymer Name=\"inner\"></Polymer></Polymer>"
          "<Atom Name=\"O1\" ScattPow=\"O\"></Atom>",
       [](const Crystal& c)
       {
          // The unknown element contains another of the same name, so skipping has to count nested
          // tags. Neither the inner closing tag nor the atom C1 may be taken as content of the
          // crystal.
          ASSERT_EQ(c.GetNbScatterer(), 1);
          EXPECT_EQ(c.GetScatterer(0).GetName(), "O1");
          // The skipped element holds a parameter "a" of 55, which would appear here if its
          // content were read as the crystal's own.
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(0), 1);
          EXPECT_TRUE(tarsel_test::AnyMessageContains("skipping the unknown element \"Polymer\""));
       }},
      {"empty-tag atoms: with a power and as a dummy atom",
       kPowers + "<Atom Name=\"d\"/><Atom Name=\"c\" ScattPow=\"C\"/>",
       [](const Crystal& c)
       {
          ASSERT_EQ(c.GetNbScatterer(), 2);
          EXPECT_TRUE(AtomAt(c, 0).IsDummy());
          EXPECT_EQ(AtomAt(c, 1).GetScatteringPowerPtr(), &Power(c, "C"));
          // An atom without any parameter elements gets full occupancy.
          EXPECT_FLOAT_EQ(AtomAt(c, 1).GetOccupancy(), 1);
       }},
      {"a Par naming any crystal parameter, and one naming none",
       "<Par Refined=\"1\" Limited=\"1\" Min=\"1\" Max=\"100\" Name=\"c\">33</Par>"
       "<Par Refined=\"1\" Limited=\"1\" Min=\"1\" Max=\"100\" Name=\"nosuch\">44</Par>",
       [](const Crystal& c)
       {
          // The parameter "nosuch" is ignored without an error. An unknown option name, by
          // contrast, makes the crystal reader fail.
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(2), 33);
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(0), 1);
       }},
      {"an option choice out of range is refused and the load goes on",
       "<Option Name=\"Display Enantiomer\" Choice=\"7\"/><Par Refined=\"1\" Limited=\"1\" Min=\"1\" "
       "Max=\"100\" Name=\"a\">5</Par>",
       [](const Crystal& c)
       {
          // Option 2 is "Display Enantiomer", the third one written. Choice 7 leaves it at 0, and
          // the parameter behind it is still read.
          EXPECT_EQ(c.GetOption(2).GetChoice(), 0);
          EXPECT_FLOAT_EQ(c.GetLatticeParameter(0), 5);
       }},
   };
   for (const ReaderCase& rc : cases)
   {
      SCOPED_TRACE(rc.what);
      // Clears the messages of earlier cases, so that a check which searches them sees only what
      // its own body caused.
      tarsel_test::Messages().clear();
      Crystal c;
      Read(c, "<Crystal Name=\"x\" SpaceGroup=\"P1\">" + rc.body + "</Crystal>");
      EXPECT_EQ(c.GetName(), "x");
      rc.check(c);
   }
}

TEST_F(XMLCrystal, ReadingReplacesTheContent)
{
   Crystal* full = FullCrystal();
   const std::string text = Write(*full);
   Crystal* target = FullCrystal();
   // One atom more than the text describes, so the final comparison fails if old atoms outlive a
   // read.
   target->InsertScatterer(new Atom(0, 0, 0, "extra", nullptr));
   Read(*target, "<Crystal Name=\"x\" SpaceGroup=\"P1\">" + kPowers +
                    "<Atom Name=\"O9\" ScattPow=\"O\"></Atom></Crystal>");
   // One atom and two powers remain of the four atoms and three powers before, so reading does not
   // add to what is there.
   ASSERT_EQ(target->GetNbScatterer(), 1);
   EXPECT_EQ(target->GetScatterer(0).GetName(), "O9");
   EXPECT_EQ(target->GetScatteringPowerRegistry().GetCount(), 2);
   // The new element has no table lines, yet the old entries must go, since they belong to powers
   // that are no longer in the crystal.
   EXPECT_TRUE(target->GetAntiBumpTable().empty());
   EXPECT_TRUE(target->GetBondValenceTable().empty());
   // And the full element again gives back the full crystal.
   Read(*target, text);
   target->SetName(full->GetName());
   EXPECT_EQ(Write(*target), text);
   delete full;
   delete target;
}

TEST_F(XMLCrystal, ReaderErrorsNameTheElementAndTheReason)
{
   // Each message names the element, where possible with its name, and then the reason. In the
   // first case the atom comes before the powers, so "C" is still unknown although the same text
   // defines it later.
   const struct
   {
      std::string body;
      const char* message;
   } cases[] = {
      {"<Atom Name=\"C1\" ScattPow=\"C\"></Atom>" + kPowers,
       "Atom \"C1\": no scattering power named \"C\""},
      {kPowers + "<AntiBumpDistance ScattPow1=\"C\" ScattPow2=\"N\">1</AntiBumpDistance>",
       "Crystal \"x\", AntiBumpDistance: no scattering power named \"N\""},
      {kPowers + "<BondValenceRo ScattPow1=\"C\" ScattPow2=\"O\">abc</BondValenceRo>",
       "Crystal \"x\", BondValenceRo: element \"BondValenceRo\" does not hold a number"},
      {"<Option Name=\"No such option\" Choice=\"0\"/>",
       "Crystal \"x\": no option named \"No such option\""},
      {"<Par Refined=\"1\" Limited=\"1\" Min=\"1\" Max=\"100\" Name=\"a\">ten</Par>",
       "Crystal \"x\": the value of the \"Par\" element \"a\" is not a number"},
      {"<ScatteringPowerAtom Name=\"C\" Symbol=\"C\"><RGBColour>1 0.5</RGBColour></ScatteringPowerAtom>",
       "ScatteringPowerAtom \"C\": element \"RGBColour\" does not hold 3 numbers"},
   };
   for (const auto& tc : cases)
   {
      SCOPED_TRACE(tc.body);
      Crystal c;
      const std::string error = ErrorOf(
         [&] { Read(c, "<Crystal Name=\"x\" SpaceGroup=\"P1\">" + tc.body + "</Crystal>"); });
      // The message only has to occur within the error, so text around it may change freely.
      EXPECT_NE(error.find(tc.message), std::string::npos) << error;
   }
}

TEST_F(XMLCrystal, TruncatedElementIsAnError)
{
   Crystal* full = FullCrystal();
   const std::string text = Write(*full, 0);
   // Only the text is needed from here on.
   delete full;
   // Cut inside an atom, inside a parameter value and before the closing tag.
   for (const std::string& cut :
        {std::string("<Atom Name=\"O1\""), std::string(">0.5</Par>"), std::string("</Crystal>")})
   {
      // The cut falls three characters into the match: after "<At", after ">0." and after "</C". A
      // number cut short must not pass for a complete value.
      const std::string prefix = text.substr(0, text.find(cut) + 3);
      Crystal c;
      const std::string error = ErrorOf([&] { Read(c, prefix); });
      EXPECT_NE(error.find("end of input before the closing tag"), std::string::npos) << error;
   }
}

TEST_F(XMLCrystal, PowersOfTheSameNameKeepTheirAtomsAndTables)
{
   // Two powers named "O" (different Biso): atoms and table lines come back bound to the
   // same one; a file whose names are unique has no index attributes.
   Crystal c(8, 9, 10, "P 1");
   // Both share name and symbol, so Biso, 0.7 or 2.5, is what later tells which one an atom
   // received.
   ScatteringPowerAtom* o1 = new ScatteringPowerAtom("O", "O", 0.7f);
   ScatteringPowerAtom* o2 = new ScatteringPowerAtom("O", "O", 2.5f);
   ScatteringPowerAtom* si = new ScatteringPowerAtom("Si", "Si", 0.4f);
   c.InsertScatteringPower(o1);
   c.InsertScatteringPower(o2);
   c.InsertScatteringPower(si);
   c.InsertScatterer(new Atom(0.1, 0.1, 0.1, "Oa", o1));
   c.InsertScatterer(new Atom(0.2, 0.2, 0.2, "Ob", o2));
   c.InsertScatterer(new Atom(0.3, 0.3, 0.3, "Si1", si));
   // The distance uses the first "O" and the bond valence the second, so each table has to keep
   // track of its own one.
   c.SetAntiBumpDistance(*o1, *si, 1.4f);
   c.SetBondValenceR0(*si, *o2, 1.62f);
   const std::string text = Write(c);
   // The index is the position in the list of powers, 0 for the first "O" and 1 for the second.
   EXPECT_NE(text.find("ScattPow=\"O\" ScattPowIndex=\"0\""), std::string::npos) << text;
   EXPECT_NE(text.find("ScattPow=\"O\" ScattPowIndex=\"1\""), std::string::npos) << text;
   // The name "Si" is unique, so its atom gets no index even though other powers in the same
   // crystal need one.
   EXPECT_NE(text.find("<Atom Name=\"Si1\" ScattPow=\"Si\">"), std::string::npos) << text;

   Crystal copy;
   Read(copy, text);
   EXPECT_EQ(Write(copy), text);
   const ObjRegistry<ScatteringPower>& reg = copy.GetScatteringPowerRegistry();
   ASSERT_EQ(reg.GetCount(), 3);
   // Pointers are compared because the two names are equal. The Biso checks below then show that
   // the powers themselves were not swapped.
   EXPECT_EQ(AtomAt(copy, 0).GetScatteringPowerPtr(), &reg.GetObj(0));
   EXPECT_EQ(AtomAt(copy, 1).GetScatteringPowerPtr(), &reg.GetObj(1));
   EXPECT_FLOAT_EQ(AtomAt(copy, 0).GetScatteringPower().GetBiso(), 0.7f);
   EXPECT_FLOAT_EQ(AtomAt(copy, 1).GetScatteringPower().GetBiso(), 2.5f);
   EXPECT_FLOAT_EQ(copy.GetAntiBumpDistance(reg.GetObj(0), reg.GetObj(2)), 1.4f);
   EXPECT_FLOAT_EQ(copy.GetBondValenceR0(reg.GetObj(2), reg.GetObj(1)), 1.62f);

   // An index that does not name a power of that name falls back to the name.
   std::string edited = text;
   const std::string from = "ScattPow=\"O\" ScattPowIndex=\"0\"";
   // Index 2 is "Si", which contradicts the name "O". The replacement changes only the first
   // match, which is the atom Oa; the table lines use ScattPow1 and ScattPow2 and cannot match.
   edited.replace(edited.find(from), from.size(), "ScattPow=\"O\" ScattPowIndex=\"2\"");
   Crystal other;
   Read(other, edited);
   // Looking up "O" by name gives the later of the two powers, so the atom Oa is now bound to
   // index 1, not 0.
   EXPECT_EQ(AtomAt(other, 0).GetScatteringPowerPtr(),
             &other.GetScatteringPowerRegistry().GetObj(1));

   // Unique names: no index written.
   o2->SetName("O2");
   // The atoms and tables hold pointers, so renaming one power is enough. The names are then O, O2
   // and Si, and no reference needs an index.
   EXPECT_EQ(Write(c).find("Index="), std::string::npos);
}
