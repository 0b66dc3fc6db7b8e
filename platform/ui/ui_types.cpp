// Registration of the widget classes with the engine, all in one place so that the library's
// whole archive is linked (see CMakeLists.txt) and content can name every widget.
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/image.h"
#include "platform/ui/input_field.h"
#include "platform/ui/joystick.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/raw_image.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"

namespace rb {

RB_COMPONENT(UIRect)
RB_COMPONENT(Canvas)
RB_COMPONENT(Text)
RB_COMPONENT(Image)
RB_COMPONENT(RawImage)
RB_COMPONENT(Button)
RB_COMPONENT(Slider)
RB_COMPONENT(InputField)
RB_COMPONENT(Dropdown)
RB_COMPONENT(HorizontalLayoutGroup)
RB_COMPONENT(VerticalLayoutGroup)
RB_COMPONENT(GridLayoutGroup)
RB_COMPONENT(Joystick)

}  // namespace rb
