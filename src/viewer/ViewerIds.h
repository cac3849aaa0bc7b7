#pragma once
// Window and control ids of the viewer. Their values are fixed: they are the
// ids the viewer has always used, and ids above wxID_HIGHEST cannot collide
// with the toolkit's own.

#include <wx/defs.h>

enum ViewerId
{
    ID_MURAVIEWERDLG = 10005,
};

static_assert(int(ID_MURAVIEWERDLG) > int(wxID_HIGHEST));
