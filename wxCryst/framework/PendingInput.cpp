/*
 * Keeps at most one field with uncommitted text in a global pointer, and commits it before another
 * field takes its place.
 */
#include "wxCryst/framework/PendingInput.h"

namespace Delmora
{

PendingInputField* gPendingInputField = nullptr;

PendingInputField::~PendingInputField()
{
   // Safety net: a field must never stay pending once destroyed.
   if (gPendingInputField == this) gPendingInputField = nullptr;
}

void CommitPendingInput()
{
   if (gPendingInputField == nullptr) return;
   PendingInputField* field = gPendingInputField;
   gPendingInputField = nullptr;
   field->CommitInput();
}

void NoteFieldTextChanged(PendingInputField* field, const bool selfUpdating)
{
   if (selfUpdating || field == gPendingInputField) return;
   CommitPendingInput();
   // Set last, so field ends up pending whatever the old field's commit did to the pointer.
   gPendingInputField = field;
}

void DropPendingInput(const PendingInputField* field)
{
   // Safe during destruction, as only the pointers are compared.
   if (field != nullptr && gPendingInputField == field) gPendingInputField = nullptr;
}

void CommitIfPending(PendingInputField* field)
{
   if (field != nullptr && gPendingInputField == field) CommitPendingInput();
}

} // namespace Delmora
