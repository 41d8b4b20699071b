// Example models of organic structures solved from powder patterns: a molecule (read from a
// Fenske-Hall Z-matrix) at a random position and orientation in its cell, the pattern with a
// fitted background and profile, and the optimisation. Each raises DelmoraException on failure.
#ifndef TARSEL_APP_ORGANICEXAMPLES_H
#define TARSEL_APP_ORGANICEXAMPLES_H

#include <string>

/// 3-aminoquinoline (P212121), a rigid molecule: examples/aminoquinoline.xml.
void WriteAminoquinoline(const std::string& data, const std::string& out);
/// Hydrochlorothiazide (P21) with its torsions free: examples/hydrochlorothiazide.xml.
void WriteHydrochlorothiazide(const std::string& data, const std::string& out);

/// Famotidine (P21/c, seven torsions), laboratory Cu K-alpha1 pattern: famotidine.xml.
void WriteFamotidine(const std::string& data, const std::string& out);
/// Verapamil hydrochloride (P-1, thirteen torsions and a chloride ion): verapamil.xml.
void WriteVerapamil(const std::string& data, const std::string& out);

#endif
