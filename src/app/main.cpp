#include "app/MuraServerApp.h"

wxIMPLEMENT_APP(MuraServerApp);
