// The accessible record's rules, the same for both backends (toolkit/accessible.h).
#include "toolkit/accessible.h"

namespace tk {

AccessibleRole ClassRole(WindowClass windowClass) {
    switch (windowClass) {
    case WindowClass::Dialog:
        return AccessibleRole::Window;
    case WindowClass::Static:
        return AccessibleRole::StaticText;
    case WindowClass::Button:
        return AccessibleRole::PushButton;
    case WindowClass::Custom:
        break;
    }
    return AccessibleRole::Hidden;
}

bool NamedByText(AccessibleRole role) { return role == AccessibleRole::StaticText || role == AccessibleRole::Alert; }

bool SetRecordRole(AccessibleInfo& record, AccessibleRole role, WindowClass windowClass) {
    const AccessibleRole resolved = role == AccessibleRole::Default ? ClassRole(windowClass) : role;
    if (record.role == resolved) return false;
    record.role = resolved;
    return true;
}

bool SetRecordValue(AccessibleInfo& record, int32_t minimum, int32_t maximum, int32_t value) {
    if (maximum < minimum) maximum = minimum;
    if (value < minimum) value = minimum;
    if (value > maximum) value = maximum;
    const bool changed =
        !record.hasValue || record.value != value || record.minimum != minimum || record.maximum != maximum;
    record.hasValue = true;
    record.minimum = minimum;
    record.maximum = maximum;
    record.value = value;
    return changed;
}

int32_t AccessiblePercent(const AccessibleInfo& info) {
    const int64_t range = static_cast<int64_t>(info.maximum) - info.minimum;
    if (!info.hasValue || range <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(info.value) - info.minimum) * 100 / range);
}

}  // namespace tk
