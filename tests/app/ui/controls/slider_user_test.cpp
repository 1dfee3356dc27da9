// The preview's slider: a drag reports every value on the way, and the release reports the final value
// once more, after the drag has ended.
#include "app/ui/controls/ProgramControls.h"
#include "app/ui/controls/SSliderBarUser.h"
#include "platform/soui/controls/InputFixture.h"

using namespace SOUI;
using namespace win;

namespace {

class SliderUserTest : public InputControlsTest {
protected:
    void SetUp() override {
        InputControlsTest::SetUp();
        RegisterProgramControls(*app_);
    }
};

TEST_F(SliderUserTest, ReleaseReportsTheFinalValueAfterTheDrag) {
    SHostWnd* h = Host(R"(<sliderbaruser name="s" pos="0,0,114,20" min="0" max="100" value="0"/>)");
    auto* s = static_cast<SSliderBarUser*>(h->FindChildByName(L"s"));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsClass(L"sliderbar") && s->IsClass(L"progress"));
    std::vector<std::pair<int, bool>> reports;  // value, still dragging
    s->SubscribeEvent(EVT_SLIDER_POS, Subscriber([&](EventArgs* e) {
                          reports.emplace_back(static_cast<EventSliderPos*>(e)->nPos, s->IsThumbInDragging());
                          return true;
                      }));
    // The thumb's centre travels from 7 to 107, one pixel per unit.
    SendMessageW(h->GetHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(57, 10));
    SendMessageW(h->GetHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(27, 10));
    SendMessageW(h->GetHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(27, 10));
    EXPECT_EQ(reports, (std::vector<std::pair<int, bool>>{{50, true}, {20, true}, {20, false}}));
}

}  // namespace
