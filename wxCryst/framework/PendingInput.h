// The one text field whose edited text has not reached the model yet, and the rule that
// commits it before anything else happens. No wx include (testable without a display).
// GUI thread only.
#ifndef WXCRYST_PENDINGINPUT_H
#define WXCRYST_PENDINGINPUT_H

namespace Delmora
{

/// What the pending-input rule needs of a field.
class PendingInputField
{
public:
   virtual ~PendingInputField();
   /// Take the control's text into the cached copy and the model.
   virtual void CommitInput() = 0;
};

/// The field holding uncommitted text, or null.
extern PendingInputField* gPendingInputField;

/// Commits the pending field, if any. The pointer is cleared before the field's CommitInput
/// runs, so a commit that triggers another commit does not recurse.
void CommitPendingInput();

/// The text of field's control changed. Nothing when the field wrote the text itself
/// (selfUpdating) or already is the pending one; otherwise the pending field is committed
/// and field becomes the pending one.
void NoteFieldTextChanged(PendingInputField* field, bool selfUpdating);

/// Forgets field as the pending one without committing it (its model is going away).
void DropPendingInput(const PendingInputField* field);

/// Commits field now if it is the pending one (called by the most derived destructor of a
/// field, while all of its state still exists).
void CommitIfPending(PendingInputField* field);

} // namespace Delmora

#endif
