// The usage event of a finished recovery: which home mode the user worked in.
#pragma once

// Reports the event "1": window "MainWnd", an empty button, type "click", and as extra data the event
// type "parameter" and the usage context's "function_module".
void ReportMainWndClickEvent();
