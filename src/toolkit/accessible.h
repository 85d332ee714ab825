// What both backends share of accessibility. Each keeps one AccessibleInfo per window as its
// record, in the shape GetAccessibleInfo gives it: the role resolved (the class's own until
// another is set), the range and value as set, and the name as given, which a static text and
// an alert do not use (their name is their text, read when asked). The rules for changing the
// record are here, once; what a change tells assistive technology is each backend's own.
#pragma once

#include <cstdint>

#include "toolkit/toolkit.h"

namespace tk {

// The role of a window of the class until another is set: a dialog is a window, a static text
// is text, a button a push button; a window of a class of its own is not exposed.
AccessibleRole ClassRole(WindowClass windowClass);
// A static text or an alert: named by its text, never by a name given.
bool NamedByText(AccessibleRole role);
// Default stands for the class's role. True when the record's role changed.
bool SetRecordRole(AccessibleInfo& record, AccessibleRole role, WindowClass windowClass);
// The value is kept inside the range. True when the record had no value yet or any of the three
// changed.
bool SetRecordValue(AccessibleInfo& record, int32_t minimum, int32_t maximum, int32_t value);

}  // namespace tk
