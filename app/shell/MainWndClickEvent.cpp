/*
 * Fills one usage record with fixed values and the function module read from the usage context at
 * call time, then sends it.
 */
#include "MainWndClickEvent.h"

#include "UsageContext.h"
#include "app/online/UsageEvents.h"

void ReportMainWndClickEvent() {
    CCodeData record;
    record.SetWindow(L"MainWnd");
    record.SetButton(L"");
    record.SetType(L"click");
    record.SetExtString(L"event_type", L"parameter");
    record.SetExtString(L"function_module", GetUsageContext(L"function_module"));
    SendUsageEvent(L"1", record);
}
