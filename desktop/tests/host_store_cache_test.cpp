// The host's store kept in memory between requests: its replies and its writes are those of a
// host that reads the store afresh for every request, whatever changes the file behind it.
#include <regex>

#include <gtest/gtest.h>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/requests.h"
#include "host_test_support.h"
#include "storage/known_store.h"

namespace corvella {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json colour(const std::string& id, const std::string& hex) {
  return {{"id", id}, {"name", "Colour " + id}, {"hex", hex}, {"isAutoNamed", false}, {"isLocked", false},
          {"dividerBefore", false}, {"dividerLabel", ""}};
}

json sent_palette(const std::string& id, const std::string& name, const std::string& hex) {
  return {{"id", id}, {"name", name}, {"isLocked", false}, {"colors", {colour(id + "-1", hex)}}};
}

// A store written by hand, with the odd values a store can hold.
std::string odd_store() {
  json stored = json::array();
  stored.push_back({{"id", "A"}, {"name", "Caf\u00e9 \"quoted\"\n"}, {"colors", {colour("a1", "#112233"), 7,
                    json{{"hex", "#abc"}}}}, {"isLocked", "yes"}, {"revision", 4}, {"deleted", false}});
  stored.push_back({{"id", "B"}, {"name", "Gone"}, {"deleted", true}, {"colors", json::array()}});
  stored.push_back({{"id", "C"}, {"name", "Kept"}, {"deleted", "true"}});
  stored.push_back(7);
  stored.push_back({{"id", 12}, {"name", "Number id"}});
  return json{{"corvella_templates", stored}, {"corvella_active_template", "A"}, {"corvella_last_modified", 5},
              {"corvella_settings", {{"theme", "dark"}}}, {"corvella_sync_config", {{"deviceId", "DEV"}}}}
      .dump(1);
}

struct Host {
  explicit Host(const fs::path& store) {
    context.storage_path = store;
    context.desktop_running = [] { return true; };
    context.now_millis = [] { return 1734567890123.0; };
    context.out = &out;
  }
  std::string ask(const json& request) {
    out.out.clear();
    handle_request(context, request);
    auto frames = test::split_frames(out.out);
    return frames.size() == 1 ? frames[0] : "<" + std::to_string(frames.size()) + " frames>";
  }
  StringMessageSink out;
  HostContext context;
};

TEST(HostStoreCache, RepliesAreThoseOfTheStoredPalettes) {
  const std::vector<std::pair<const char*, std::string>> stores = {
      {"odd values", odd_store()},
      {"palettes not a list", R"({"corvella_templates": "x", "corvella_active_template": 3})"},
      {"no palettes", R"({"corvella_settings": {}})"},
      {"no store", ""},
  };
  for (const auto& [label, text] : stores) {
    SCOPED_TRACE(label);
    test::HostSandbox box(true);
    if (!text.empty()) test::write_file(box.store(), text);
    Result<PaletteState> state = read_palette_state(box.store());
    ASSERT_TRUE(state.ok());
    json expected = colors_message(*state);
    expected["type"] = "status";
    expected["isRunning"] = true;
    Host host(box.store());
    EXPECT_EQ(host.ask({{"type", "getStatus"}}), message_body(expected));
    EXPECT_EQ(host.ask({{"type", "getStatus"}}), message_body(expected));  // from memory the second time

    HostStoreCache cache;
    Result<PaletteStateText> pushed = read_palette_state_text(cache, box.store());
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(palette_state_body(*pushed, "colors", std::nullopt), message_body(colors_message(*state)));
  }
}

// Two hosts take the same steps on two copies of a store, one keeping its store between
// requests, the other starting afresh for each request; files and replies stay the same.
TEST(HostStoreCache, ChangesBehindTheHostAreSeen) {
  test::HostSandbox kept_box(true), fresh_box(true);
  Host kept(kept_box.store());
  const auto same_size_text = [](const fs::path& store) {
    std::string text = test::read_file(store);
    const auto at = text.find("Second");
    text.replace(at, 6, "Fourth");
    return text;
  };
  const auto by_rename = [](const fs::path& store, const std::string& text) {
    test::write_file(store.string() + ".new", text);
    fs::rename(store.string() + ".new", store);
  };
  struct Step {
    const char* label;
    std::function<void(const fs::path&)> change;  // done to both stores first, when set
    json request;
    bool from_memory;  // whether the kept host should answer without reading the store again
  };
  const json save_two = {{"type", "setColors"}, {"activeTemplateId", "P2"}, {"lastModified", 10.0},
                         {"templates", {sent_palette("P1", "First", "#111111"), sent_palette("P2", "Second", "#222222")}}};
  const json save_one = {{"type", "setColors"}, {"activeTemplateId", "P3"}, {"lastModified", 20.0},
                         {"templates", {sent_palette("P2", "Second", "#333333"), sent_palette("P3", "Third", "#444444")}}};
  // The same colours but for the kind of one number, which the stored text keeps.
  const auto save_weight = [&](const json& weight) {
    json request = save_two;
    request["templates"][0]["colors"][0]["weight"] = weight;
    return request;
  };
  const json status = {{"type", "getStatus"}};
  const std::vector<Step> steps = {
      {"first read", [](const fs::path& s) { test::write_file(s, odd_store()); }, status, false},
      {"save", nullptr, save_two, true},
      {"read after the save", nullptr, status, true},
      {"the same palettes saved again", nullptr, save_two, true},
      {"a palette's colours changed", nullptr, save_one, true},
      {"a number in a colour", nullptr, save_weight(0.0), true},
      {"the number as an integer", nullptr, save_weight(0), true},
      {"the number negative zero", nullptr, save_weight(-0.0), true},
      {"rewritten in place, same size", [&](const fs::path& s) { test::write_file(s, same_size_text(s)); }, status, false},
      {"save after that", nullptr, save_one, true},
      {"replaced, same size", [&](const fs::path& s) { by_rename(s, same_size_text(s)); }, status, false},
      {"replaced, other size", [&](const fs::path& s) { by_rename(s, odd_store()); }, save_two, false},
      {"removed, the backup left", [](const fs::path& s) { fs::remove(s); }, status, false},
      {"save onto the restored store", nullptr, save_one, true},
      {"damaged, the backup left", [](const fs::path& s) { test::write_file(s, "{\"corvella_templates\": [{"); }, status, false},
      {"save after the damaged store was set aside", nullptr, save_two, true},
      {"damaged, no backup",
       [](const fs::path& s) {
         fs::remove(s.string() + ".bak");
         test::write_file(s, "[");
       },
       status, false},
      {"save onto no store", nullptr, save_one, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.change) {
      step.change(kept_box.store());
      step.change(fresh_box.store());
    }
    Host fresh(fresh_box.store());
    std::string kept_reply = kept.ask(step.request);
    // Afresh as a new process is: knowing no store it read or wrote (a damaged one would else be
    // put back from its own last save rather than from the backup).
    forget_known_store();
    std::string fresh_reply = fresh.ask(step.request);
    // A damaged store is kept in its folder under a name with the time: the same in both boxes.
    for (std::string* reply : {&kept_reply, &fresh_reply}) {
      for (const fs::path& root : {kept_box.root(), fresh_box.root()}) {
        for (auto at = reply->find(root.string()); at != std::string::npos; at = reply->find(root.string()))
          reply->replace(at, root.string().size(), "<box>");
      }
      *reply = std::regex_replace(*reply, std::regex("damaged-[0-9TZ-]+"), "damaged-<time>");
    }
    EXPECT_EQ(kept_reply, fresh_reply);
    EXPECT_EQ(test::read_file(kept_box.store()), test::read_file(fresh_box.store()));
    EXPECT_EQ(test::read_file(kept_box.store().string() + ".bak"), test::read_file(fresh_box.store().string() + ".bak"));
    EXPECT_EQ(kept.context.store->last_load_from_memory(), step.from_memory);
  }
}

}  // namespace
}  // namespace corvella
