// The component id of the driver library's message file ("KMessages"). The driver registers the
// file under it and raises its errors with it; this layer raises the errors of protected settings
// with it too, since their texts are in the same file.
#pragma once

constexpr int KELVANE_COMPONENT_ID = 101;
