/*
 * Lays out the rows shared by the settings dialogs and checks what is typed into them.
 * AddAddressRow puts one address set into a horizontal sizer and ties its IP text, Auto/Manual
 * choice and port text to the caller's variables through validators; AddLogPathRow does the same
 * for a read-only path with a "..." button, and ChooseLogPath runs the directory dialog for that
 * button. The validators move values between controls and variables when the dialog transfers
 * data. On OK, IsIPv4Text and IsPortText are the whole-value checks behind the address validator.
 */
#include "app/SettingsRows.h"

#include "app/SettingsIds.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <algorithm>

namespace
{

const wxColour LOG_PATH_BACKGROUND(255, 255, 221);

// The toolkit's numeric filter for typing, and a whole-value check on OK. A
// hidden field is none of the user's business: it is never refused.
class AddressTextValidator : public wxTextValidator
{
public:
    // `value` is the caller's string that the validator reads from and writes to. `check` judges
    // the whole text, and `message` is the error shown when that check fails.
    AddressTextValidator(wxString* value, bool (*check)(const wxString&), const wxString& message)
        : wxTextValidator(wxFILTER_NUMERIC, value), m_check(check), m_message(message)
    {
    }
    // The toolkit copies validators when it attaches them to a control, so Clone must carry the
    // check and the message along.
    wxObject* Clone() const override { return new AddressTextValidator(*this); }
    // A hidden control always passes. The viewer's hidden server rows therefore can never block
    // its OK, whatever their values hold.
    bool Validate(wxWindow* parent) override
    {
        return !GetWindow()->IsShown() || wxTextValidator::Validate(parent);
    }
    wxString IsValid(const wxString& text) const override
    {
        const wxString filtered = wxTextValidator::IsValid(text);
        return !filtered.empty() || m_check(text) ? filtered : m_message;
    }

private:
    bool (*m_check)(const wxString&);
    wxString m_message;
};

// Accepts one to five characters, all of them digits, whose value lies in [low, high]. The digit
// test rejects signs and spaces that ToULong would take. The length cap keeps the value far inside
// unsigned long. For example, "-1" and "070000" fail, and "65535" passes for the port.
bool IsNumberUpTo(const wxString& text, unsigned long low, unsigned long high)
{
    unsigned long value = 0;
    return !text.empty() && text.length() <= 5 && text.find_first_not_of("0123456789") == wxString::npos &&
           text.ToULong(&value) && value >= low && value <= high;
}

} // namespace

// Removes at most one trailing separator: "/var/log/" becomes "/var/log" and "a//" becomes "a/". A
// lone "/" is kept because its length is 1.
wxString LogPathWithoutTrailingSeparator(const wxString& path)
{
    if (path.length() > 1 && wxFileName::GetPathSeparators().Find(path.Last()) != wxNOT_FOUND)
        return path.Left(path.length() - 1);
    return path;
}

bool IsPortText(const wxString& text)
{
    return IsNumberUpTo(text, 1, 65535);
}

bool IsIPv4Text(const wxString& text)
{
    // No leading zeros: the system's address parser refuses them.
    const wxArrayString parts = wxSplit(text, '.', '\0');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const wxString& part) {
               return IsNumberUpTo(part, 0, 255) && (part.length() == 1 || part[0] != '0');
           });
}

// The ip, mode and port pointers are bound through validators and must stay valid for as long as
// the dialog transfers data. The returned sizer and controls let the caller hide the row or read
// its choice and button.
AddressRow AddAddressRow(wxWindow* parent, wxSizer* top, const AddressRowIds& ids, wxString* ip, int* mode,
                         wxString* port, bool firstOfGroup)
{
    AddressRow row;
    row.sizer = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row.sizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
    row.sizer->Add(new wxStaticText(parent, wxID_STATIC, _("Server IP:")), 0, flags, 5);
    row.sizer->Add(new wxTextCtrl(parent, ids.ip, wxString(), wxDefaultPosition, wxSize(130, -1), 0,
                                  AddressTextValidator(ip, IsIPv4Text,
                                                       _("The server IP is four numbers from 0 to 255 "
                                                         "with points between, such as 192.168.1.20."))),
                   0, flags, 5);
    // The choice's index matches the int it is bound to: 0 is Auto and 1 is Manual.
    const wxString modes[] = {_("Auto"), _("Manual")};
    row.mode = new wxChoice(parent, ids.mode, wxDefaultPosition, wxDefaultSize, WXSIZEOF(modes), modes, 0,
                            wxGenericValidator(mode));
    row.sizer->Add(row.mode, 0, flags, 5);
    row.sizer->Add(new wxStaticText(parent, wxID_STATIC, _("TCP/IP port:")), 0, flags, 5);
    row.sizer->Add(new wxTextCtrl(parent, ids.port, wxString(), wxDefaultPosition, wxSize(70, -1), 0,
                                  AddressTextValidator(port, IsPortText,
                                                       _("The TCP/IP port is a number from 1 to 65535."))),
                   0, flags, 5);
    row.active = new wxRadioButton(parent, ids.active, _("Active"), wxDefaultPosition, wxDefaultSize,
                                   firstOfGroup ? wxRB_GROUP : 0);
    row.sizer->Add(row.active, 0, flags, 5);
    return row;
}

wxTextCtrl* AddLogPathRow(wxWindow* parent, wxSizer* top, wxString* path)
{
    // One row with three columns. Only column 1 grows, so the path text takes all the width left
    // over when the dialog is resized.
    auto* pathRow = new wxFlexGridSizer(1, 3, 0, 0);
    pathRow->AddGrowableCol(1);
    top->Add(pathRow, 0, wxEXPAND | wxALL, 5);
    pathRow->Add(new wxStaticText(parent, wxID_STATIC, _("Log path:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The path text is read-only, so the user can change it only through the "..." button and the
    // chooser.
    auto* text = new wxTextCtrl(parent, ID_SETTINGS_LOGPATH, wxString(), wxDefaultPosition, wxSize(250, -1),
                                wxTE_READONLY, wxGenericValidator(path));
    text->SetBackgroundColour(LOG_PATH_BACKGROUND);
    pathRow->Add(text, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    pathRow->Add(new wxButton(parent, ID_SETTINGS_LOGPATH_BUTTON, "...", wxDefaultPosition, wxDefaultSize,
                              wxBU_EXACTFIT),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return text;
}

bool ChooseLogPath(wxWindow* parent, wxString& path)
{
    // The chooser opens at the current path. On cancel, `path` is left as it was.
    wxDirDialog chooser(parent, _("Select log path"), path);
    if (chooser.ShowModal() != wxID_OK)
        return false;
    path = chooser.GetPath();
    return true;
}
