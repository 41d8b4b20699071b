// Whole-file save of the model.
#ifndef DELMORA_XMLFILE_H
#define DELMORA_XMLFILE_H

#include <iosfwd>
#include <string>

namespace Delmora
{

/// Writes the root "Delmora" element (with its UTC "Date"), every top-level object of the
/// global registries at indentation level 1, and the closing root tag (no final line end).
/// Exceptions of the objects' writers pass through.
void XMLSaveAllObjects(std::ostream& os);

/// Saves the whole model to fileName (plain text). The file is written under a temporary
/// name in the same folder and renamed over fileName only when the write succeeded, so a
/// failed save leaves any previous file intact. Returns false, after printing why on
/// standard output, when the file could not be written; exceptions of the objects'
/// writers pass through (the temporary file is removed first).
bool XMLSaveAllObjects(const std::string& fileName);

} // namespace Delmora

#endif
