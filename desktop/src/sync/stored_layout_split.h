// A value's stored text split into its items or members without reading it as a tree: the
// store writes values pretty-printed, one level deep in its object, so each item of a list (or
// member of an object) begins and ends on a line of its own, two levels deep.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella {

// The items of a list's text one level deep in the stored layout, each as it stands two levels
// deep; nothing when the text is not such a list.
std::optional<std::vector<std::string_view>> stored_list_items(std::string_view list_text);

// The members of an object's text one level deep in the stored layout: each key's text as it
// stands between its quotes and its value's text as it stands two levels deep; nothing when the
// text is not such an object or a key holds an escape.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> stored_object_members(
    std::string_view object_text);

}  // namespace corvella
