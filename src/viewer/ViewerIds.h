#pragma once
// Window and control ids of the viewer. Their values are fixed: they are the
// ids the viewer has always used, and ids above wxID_HIGHEST cannot collide
// with the toolkit's own.

#include <wx/defs.h>

enum ViewerId
{
    ID_AVERAGE1 = 10000,
    ID_FILEINFO = 10001,
    ID_REMOVE_PLOT1 = 10002,
    ID_REMOVE_PLOT2 = 10003,
    ID_PLOT2_FILES = 10004,
    ID_MURAVIEWERDLG = 10005,
    ID_ADD_PLOT2 = 10006,
    ID_ADD_PLOT1 = 10007,
    ID_PLOT1 = 10008,
    ID_PLOT2 = 10009,
    ID_REMOVE_FILE = 10010,
    ID_CLEAR_FILES = 10011,
    ID_ZOOM1 = 10012,
    ID_ZOOM2 = 10013,
    ID_FILE_LIST = 10020,
    ID_CALENDAR = 10021,
    ID_SYNC1 = 10022,
    ID_SYNC2 = 10024,
    ID_PLOT1_FILES = 10025,
    ID_PREVIEW = 10026,
    ID_PRINT = 10027,
    ID_ZOOM_RANGE = 10028,
    ID_AVERAGE2 = 10033,
    ID_AVERAGE_WINDOW = 10037,
    ID_PANEL = 10042,
    ID_ZOOM_TOOL = 10044,
    ID_SELECT_TOOL = 10045,
    ID_SETTINGS = 10047,
    ID_OPEN_FILES = 10048,
    ID_FOLLOW_TIMER = 10049,
    ID_EXPORT = 10050,
    ID_EXPORT_PLOT1 = 10051,
    ID_EXPORT_PLOT2 = 10052,
};

static_assert(int(ID_AVERAGE1) > int(wxID_HIGHEST));
