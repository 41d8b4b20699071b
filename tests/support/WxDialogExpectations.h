// Answers for the toolkit's modal dialogs in window tests, to use with wxTEST_DIALOG:
//   wxTEST_DIALOG(SendCommand(win, wxEVT_MENU, id),
//                 wxExpectModal<wxTextEntryDialog>("2"),
//                 wxExpectModal<wxSingleChoiceDialog>(1),
//                 wxExpectModal<wxMultiChoiceDialog>({0, 2}));
// (wxMessageDialog and wxFileDialog answers come with wx/testing.h.)
#ifndef TARSEL_TESTS_WXDIALOGEXPECTATIONS_H
#define TARSEL_TESTS_WXDIALOGEXPECTATIONS_H

#include <string>
#include <vector>

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

/// Types text into a text-entry dialog and ends it with code.
template<>
class wxExpectModal<wxTextEntryDialog> : public wxExpectModalBase<wxTextEntryDialog>
{
public:
   explicit wxExpectModal(const wxString& text, const int code = wxID_OK) : mText(text), mCode(code)
   {
   }

protected:
   int OnInvoked(wxTextEntryDialog* dlg) const override
   {
      dlg->SetValue(mText);
      return mCode;
   }

private:
   wxString mText;
   int mCode;
};

/// Selects an item (none when negative) of a single-choice dialog, records the items offered
/// in *items when given, and ends it with code.
template<>
class wxExpectModal<wxSingleChoiceDialog> : public wxExpectModalBase<wxSingleChoiceDialog>
{
public:
   explicit wxExpectModal(const int selection, const int code = wxID_OK,
                          wxArrayString* items = nullptr)
      : mSelection(selection), mCode(code), mpItems(items)
   {
   }

protected:
   int OnInvoked(wxSingleChoiceDialog* dlg) const override
   {
      if (mpItems != nullptr)
      {
         mpItems->clear();
         wxListBox* list = nullptr;
         for (wxWindow* child : dlg->GetChildren())
            if ((list = dynamic_cast<wxListBox*>(child)) != nullptr) break;
         if (list != nullptr)
            for (unsigned i = 0; i < list->GetCount(); ++i) mpItems->Add(list->GetString(i));
      }
      if (mSelection >= 0) dlg->SetSelection(mSelection);
      return mCode;
   }

private:
   int mSelection, mCode;
   wxArrayString* mpItems;
};

/// Selects items of a multiple-choice dialog (in the order given) and ends it with code.
template<>
class wxExpectModal<wxMultiChoiceDialog> : public wxExpectModalBase<wxMultiChoiceDialog>
{
public:
   explicit wxExpectModal(const std::vector<int>& selections, const int code = wxID_OK)
      : mSelections(selections), mCode(code)
   {
   }

protected:
   int OnInvoked(wxMultiChoiceDialog* dlg) const override
   {
      wxArrayInt selections;
      for (const int i : mSelections) selections.Add(i);
      dlg->SetSelections(selections);
      dlg->TransferDataFromWindow(); // as the OK button would
      return mCode;
   }

private:
   std::vector<int> mSelections;
   int mCode;
};

/// Records a message box's text and caption (where given) and answers with the given button.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog>
{
public:
   ExpectMessageBox(std::string* message, std::string* caption, int answer = wxID_OK)
      : mMessage(message), mCaption(caption), mAnswer(answer)
   {
   }

protected:
   int OnInvoked(wxMessageDialog* dlg) const override
   {
      if (mMessage != nullptr) *mMessage = dlg->GetMessage().utf8_string();
      if (mCaption != nullptr) *mCaption = dlg->GetCaption().utf8_string();
      return mAnswer;
   }

private:
   std::string* mMessage;
   std::string* mCaption;
   int mAnswer;
};

#endif
