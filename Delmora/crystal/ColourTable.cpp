// The named colours of scatterers and their look-up.
#include <string>

#include "Delmora/crystal/Scatterer.h"

namespace Delmora
{

namespace
{
// Keeps a constant table of colour names with their red, green and blue parts, and gives access to
// it by pointer, by count and by name. The last row has a null name and marks the end:
// LookUpColour stops at it and GetColourTableSize leaves it out, so new colours must go before it
// and it must stay the only row of its kind. The parts run from 0 to 1. Different names may share
// one colour, as Gray and Grey do, so a colour cannot be turned back into a unique name.
const NamedColour kColourTable[] = {{"Red", 1.f, 0.f, 0.f},
                                    {"Green", 0.f, 1.f, 0.f},
                                    {"Blue", 0.f, 0.f, 1.f},
                                    {"Yellow", 1.f, 1.f, 0.f},
                                    {"Cyan", 0.f, 1.f, 1.f},
                                    {"Magenta", 1.f, 0.f, 1.f},
                                    {"Clear", 1.f, 1.f, 1.f},
                                    {"White", 1.f, 1.f, 1.f},
                                    {"Black", 0.f, 0.f, 0.f},
                                    {"Gray05", 0.05f, 0.05f, 0.05f},
                                    {"Gray10", 0.1f, 0.1f, 0.1f},
                                    {"Gray15", 0.15f, 0.15f, 0.15f},
                                    {"Gray20", 0.2f, 0.2f, 0.2f},
                                    {"Gray25", 0.25f, 0.25f, 0.25f},
                                    {"Gray30", 0.3f, 0.3f, 0.3f},
                                    {"Gray35", 0.35f, 0.35f, 0.35f},
                                    {"Gray40", 0.4f, 0.4f, 0.4f},
                                    {"Gray45", 0.45f, 0.45f, 0.45f},
                                    {"Gray50", 0.5f, 0.5f, 0.5f},
                                    {"Gray55", 0.55f, 0.55f, 0.55f},
                                    {"Gray60", 0.6f, 0.6f, 0.6f},
                                    {"Gray65", 0.65f, 0.65f, 0.65f},
                                    {"Gray70", 0.7f, 0.7f, 0.7f},
                                    {"Gray75", 0.75f, 0.75f, 0.75f},
                                    {"Gray80", 0.8f, 0.8f, 0.8f},
                                    {"Gray85", 0.85f, 0.85f, 0.85f},
                                    {"Gray90", 0.9f, 0.9f, 0.9f},
                                    {"Gray95", 0.95f, 0.95f, 0.95f},
                                    {"DimGray", 0.329412f, 0.329412f, 0.329412f},
                                    {"DimGrey", 0.329412f, 0.329412f, 0.329412f},
                                    {"Gray", 0.752941f, 0.752941f, 0.752941f},
                                    {"Grey", 0.752941f, 0.752941f, 0.752941f},
                                    {"LightGray", 0.658824f, 0.658824f, 0.658824f},
                                    {"LightGrey", 0.658824f, 0.658824f, 0.658824f},
                                    {"VLightGray", 0.8f, 0.8f, 0.8f},
                                    {"VLightGrey", 0.8f, 0.8f, 0.8f},
                                    {"Aquamarine", 0.439216f, 0.858824f, 0.576471f},
                                    {"BlueViolet", 0.62352f, 0.372549f, 0.623529f},
                                    {"Brown", 0.647059f, 0.164706f, 0.164706f},
                                    {"CadetBlue", 0.372549f, 0.623529f, 0.623529f},
                                    {"Coral", 1.f, 0.498039f, 0.f},
                                    {"CornflowerBlue", 0.258824f, 0.258824f, 0.435294f},
                                    {"DarkGreen", 0.184314f, 0.309804f, 0.184314f},
                                    {"DarkOliveGreen", 0.309804f, 0.309804f, 0.184314f},
                                    {"DarkOrchid", 0.6f, 0.196078f, 0.8f},
                                    {"DarkSlateBlue", 0.119608f, 0.137255f, 0.556863f},
                                    {"DarkSlateGray", 0.184314f, 0.309804f, 0.309804f},
                                    {"DarkSlateGrey", 0.184314f, 0.309804f, 0.309804f},
                                    {"DarkTurquoise", 0.439216f, 0.576471f, 0.858824f},
                                    {"Firebrick", 0.556863f, 0.137255f, 0.137255f},
                                    {"ForestGreen", 0.137255f, 0.556863f, 0.137255f},
                                    {"Gold", 0.8f, 0.498039f, 0.196078f},
                                    {"Goldenrod", 0.858824f, 0.858824f, 0.439216f},
                                    {"GreenYellow", 0.576471f, 0.858824f, 0.439216f},
                                    {"IndianRed", 0.309804f, 0.184314f, 0.184314f},
                                    {"Khaki", 0.623529f, 0.623529f, 0.372549f},
                                    {"LightBlue", 0.74902f, 0.847059f, 0.847059f},
                                    {"LightSteelBlue", 0.560784f, 0.560784f, 0.737255f},
                                    {"LimeGreen", 0.196078f, 0.8f, 0.196078f},
                                    {"Maroon", 0.556863f, 0.137255f, 0.419608f},
                                    {"MediumAquamarine", 0.196078f, 0.8f, 0.6f},
                                    {"MediumBlue", 0.196078f, 0.196078f, 0.8f},
                                    {"MediumForestGreen", 0.419608f, 0.556863f, 0.137255f},
                                    {"MediumGoldenrod", 0.917647f, 0.917647f, 0.678431f},
                                    {"MediumOrchid", 0.576471f, 0.439216f, 0.858824f},
                                    {"MediumSeaGreen", 0.258824f, 0.435294f, 0.258824f},
                                    {"MediumSlateBlue", 0.498039f, 1.f, 0.f},
                                    {"MediumSpringGreen", 0.498039f, 1.f, 0.f},
                                    {"MediumTurquoise", 0.439216f, 0.858824f, 0.858824f},
                                    {"MediumVioletRed", 0.858824f, 0.439216f, 0.576471f},
                                    {"MidnightBlue", 0.184314f, 0.184314f, 0.309804f},
                                    {"Navy", 0.137255f, 0.137255f, 0.556863f},
                                    {"NavyBlue", 0.137255f, 0.137255f, 0.556863f},
                                    {"Orange", 1.f, 0.5f, 0.f},
                                    {"OrangeRed", 1.f, 0.25f, 0.f},
                                    {"Orchid", 0.858824f, 0.439216f, 0.858824f},
                                    {"PaleGreen", 0.560784f, 0.737255f, 0.560784f},
                                    {"Pink", 0.737255f, 0.560784f, 0.560784f},
                                    {"Plum", 0.917647f, 0.678431f, 0.917647f},
                                    {"Salmon", 0.435294f, 0.258824f, 0.258824f},
                                    {"SeaGreen", 0.137255f, 0.556863f, 0.419608f},
                                    {"Sienna", 0.556863f, 0.419608f, 0.137255f},
                                    {"SkyBlue", 0.196078f, 0.6f, 0.8f},
                                    {"SlateBlue", 0.f, 0.498039f, 1.f},
                                    {"SpringGreen", 0.f, 1.f, 0.498039f},
                                    {"SteelBlue", 0.137255f, 0.419608f, 0.556863f},
                                    {"Tan", 0.858824f, 0.576471f, 0.439216f},
                                    {"Thistle", 0.847059f, 0.74902f, 0.847059f},
                                    {"Turquoise", 0.678431f, 0.917647f, 0.917647f},
                                    {"Violet", 0.309804f, 0.184314f, 0.309804f},
                                    {"VioletRed", 0.8f, 0.196078f, 0.6f},
                                    {"Wheat", 0.847059f, 0.847059f, 0.74902f},
                                    {"YellowGreen", 0.6f, 0.8f, 0.196078f},
                                    {"SummerSky", 0.22f, 0.69f, 0.87f},
                                    {"RichBlue", 0.35f, 0.35f, 0.67f},
                                    {"Brass", 0.71f, 0.65f, 0.26f},
                                    {"Copper", 0.72f, 0.45f, 0.2f},
                                    {"Bronze", 0.55f, 0.47f, 0.14f},
                                    {"Bronze2", 0.65f, 0.49f, 0.24f},
                                    {"Silver", 0.9f, 0.91f, 0.98f},
                                    {"BrightGold", 0.85f, 0.85f, 0.1f},
                                    {"OldGold", 0.81f, 0.71f, 0.23f},
                                    {"Feldspar", 0.82f, 0.57f, 0.46f},
                                    {"Quartz", 0.85f, 0.85f, 0.95f},
                                    {"Mica", 0.f, 0.f, 0.f},
                                    {"NeonPink", 1.f, 0.43f, 0.78f},
                                    {"DarkPurple", 0.53f, 0.12f, 0.47f},
                                    {"NeonBlue", 0.3f, 0.3f, 1.f},
                                    {"CoolCopper", 0.85f, 0.53f, 0.1f},
                                    {"MandarinOrange", 0.89f, 0.47f, 0.2f},
                                    {"LightWood", 0.91f, 0.76f, 0.65f},
                                    {"MediumWood", 0.65f, 0.5f, 0.39f},
                                    {"DarkWood", 0.52f, 0.37f, 0.26f},
                                    {"SpicyPink", 1.f, 0.11f, 0.68f},
                                    {"SemiSweetChoc", 0.42f, 0.26f, 0.15f},
                                    {"BakersChoc", 0.36f, 0.2f, 0.09f},
                                    {"Flesh", 0.96f, 0.8f, 0.69f},
                                    {"NewTan", 0.92f, 0.78f, 0.62f},
                                    {"NewMidnightBlue", 0.f, 0.f, 0.61f},
                                    {"VeryDarkBrown", 0.35f, 0.16f, 0.14f},
                                    {"DarkBrown", 0.36f, 0.25f, 0.2f},
                                    {"DarkTan", 0.59f, 0.41f, 0.31f},
                                    {"GreenCopper", 0.32f, 0.49f, 0.46f},
                                    {"DkGreenCopper", 0.29f, 0.46f, 0.43f},
                                    {"DustyRose", 0.52f, 0.39f, 0.39f},
                                    {"HuntersGreen", 0.13f, 0.37f, 0.31f},
                                    {"Scarlet", 0.55f, 0.09f, 0.09f},
                                    {"Med_Purple", 0.73f, 0.16f, 0.96f},
                                    {"Light_Purple", 0.87f, 0.58f, 0.98f},
                                    {"Very_Light_Purple", 0.94f, 0.81f, 0.99f},
                                    {nullptr, 0.f, 0.f, 0.f}};
} // namespace

// Hands out the table itself, not a copy. The rows have static storage, so the pointer stays valid
// until the program ends and must not be freed. A caller can walk it in two ways: until a row with
// a null name, or by index from 0 up to but not including GetColourTableSize().
const NamedColour* GetColourTable()
{
   // The array becomes a plain pointer here and loses its length, which is why the number of rows
   // has to come from a separate function.
   return kColourTable;
}

// Counts the named colours without the end row. The count follows the table by itself when rows
// are added or taken out, so there is no number to keep in step by hand.
int GetColourTableSize()
{
   // Total bytes divided by the bytes of one row give the number of rows, and the end row is then
   // taken off. With three colours and the end row the array has 4 rows and the result is 3, so
   // valid indices are 0 to 2 and index 3 is the end row. This works only where the array type is
   // visible; on the pointer from GetColourTable the same division would give a wrong number.
   return static_cast<int>(sizeof(kColourTable) / sizeof(kColourTable[0])) - 1;
}

// Finds a colour by its exact name and copies its parts to rgb. Case and spelling count: "Red" is
// found and "red" is not, and "Grey" is found but "Grey50" is not, since the numbered greys are
// listed only with an a. The array parameter is really a pointer, so the caller must supply room
// for three floats.
bool LookUpColour(const std::string& name, float rgb[3])
{
   // The null test has to come before the comparison in the body, because comparing a std::string
   // with a null character pointer is undefined. The walk is linear, so an unknown name costs a
   // pass over the whole table.
   for (const NamedColour* c = kColourTable; c->name != nullptr; ++c)
   {
      // This compares characters, not addresses. The first match ends the search, so a second row
      // with the same name further down would never be reached.
      if (name == c->name)
      {
         // The output is written only after a match, so a default that the caller put in rgb
         // beforehand survives a failed search. "Orange" gives 1, 0.5, 0.
         rgb[0] = c->r;
         rgb[1] = c->g;
         rgb[2] = c->b;
         return true;
      }
   }
   // Reached only at the end row. Callers must tell an unknown name by this result and not by the
   // values: "Black" and "Mica" are both found and give 0, 0, 0.
   return false;
}

} // namespace Delmora
