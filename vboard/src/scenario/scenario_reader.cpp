/*
 * Turns the YAML text of a scenario into a Scenario, or throws a ScenarioError that names the
 * place at fault. The text passes through stages, each relying on the one before: a size limit, a
 * pass over parser events for depth and document count, the node tree, then the steps in file
 * order. One running account of the scenario's time goes from step to step, so a step can be
 * judged only after those before it. Reading from a path bounds the input and then joins the same
 * route. Matching a scenario to a program image is a separate check on the finished result.
 */
#include "scenario/scenario_reader.h"

#include <sys/stat.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "common/quoted.h"
#include "parts/board_pins.h"

namespace vboard {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& file) : file_(file) {}

  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& message) const {
    std::string where = file_;
    if (mark.line >= 0) where += ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
    throw ScenarioError(where + ": " + message);
  }

  Scenario read(std::string_view yaml) {
    // Checked before the parser sees a byte; no single place is to blame, hence the null mark.
    if (yaml.size() > kScenarioMaxBytes) fail(YAML::Mark::null_mark(), too_large(yaml.size()));
    YAML::Node root;
    try {
      // Must come before Load, which would build the whole nested tree before its depth could be
      // refused. A refusal from the shape check is a ScenarioError, not a YAML::Exception, so it
      // passes the handler below unchanged; syntax errors met in either pass are reworded there.
      check_shape(yaml);
      root = YAML::Load(std::string(yaml));
    } catch (const YAML::Exception& e) {
      fail(e.mark, "bad YAML: " + escaped(e.msg));  // the message may hold the culprit byte itself
    }
    if (!root.IsMap()) fail(root.Mark(), "a scenario is a map with a list of steps under \"steps\"");
    Scenario scenario{file_, {}, {}, std::nullopt};
    std::optional<YAML::Node> steps;
    for (const auto& [key, value, mark] : entries(root)) {
      // Kept until every key has been seen, so "steps" may stand anywhere in the map and a wrong
      // top-level key is reported ahead of an error inside a step.
      if (key == "steps") {
        steps = value;
        continue;
      }
      if (key != "program" && key != "description")
        fail(mark, "unknown key " + quoted(key) + " (a scenario has steps, program, description)");
      // A key with nothing after it is null, not a scalar, and is refused; an explicit "" is
      // accepted.
      if (!value.IsScalar()) fail(value.Mark(), quoted(key) + " is a line of text");
      if (key == "description") {
        scenario.description = value.Scalar();
      } else {
        scenario.program = value.Scalar();
        // Kept because check_program runs after the tree is gone and still has to point at this
        // value.
        scenario.program_line = value.Mark().line + 1;
        scenario.program_column = value.Mark().column + 1;
      }
    }
    if (!steps) fail(root.Mark(), "no \"steps\"");
    if (!steps->IsSequence()) fail(steps->Mark(), "\"steps\" is a list");
    // Starts at zero and is changed by each call of step, so the steps must be read in list order.
    Times times;
    for (const YAML::Node& node : *steps) scenario.steps.push_back(step(node, times));
    return scenario;
  }

 private:
  // Before the tree is built: no collection nested deeper than the limit,
  // and one document only.
  class Shape final : public YAML::EventHandler {
   public:
    explicit Shape(const Reader& reader) : reader_(reader) {}
    // Overwritten at each document, so after a second one has been handled this is the second
    // one's mark.
    void OnDocumentStart(const YAML::Mark& mark) override { document_ = mark; }
    void OnDocumentEnd() override {}
    const YAML::Mark& document_mark() const { return document_; }
    // Scalars, nulls and aliases open no level, so they leave the depth alone; an alias counts
    // nothing for the collection it refers to.
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
      deeper(mark);
    }
    void OnSequenceEnd() override { --depth_; }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
      deeper(mark);
    }
    void OnMapEnd() override { --depth_; }

   private:
    // Lists and maps share one counter, lowered again at their ends. A condition inside a step
    // sits at level 4: the scenario map, the steps list, the step, the condition. Exactly the
    // limit is accepted; one more throws out of the parser, so the rest of the text is not parsed.
    void deeper(const YAML::Mark& mark) {
      if (++depth_ > kScenarioMaxDepth)
        reader_.fail(mark, "nested deeper than " + std::to_string(kScenarioMaxDepth) +
                               " levels of lists and maps, the most a scenario may have");
    }
    const Reader& reader_;
    unsigned depth_ = 0;
    YAML::Mark document_ = YAML::Mark::null_mark();
  };
  void check_shape(std::string_view yaml) const {
    std::istringstream in{std::string(yaml)};
    YAML::Parser parser(in);
    Shape shape(*this);
    // Empty text holds no document and passes here; Load then yields a null root, which the map
    // check in read refuses.
    if (!parser.HandleNextDocument(shape)) return;
    // Load takes the first document and ignores what follows, so without this check later steps
    // could be dropped silently.
    if (parser.HandleNextDocument(shape))
      fail(shape.document_mark(), "a second YAML document; a scenario is one document");
  }
  static std::string too_large(std::size_t bytes) {
    return "larger than " + std::to_string(kScenarioMaxBytes / 1024) + " KiB (" + std::to_string(bytes) +
           " bytes), the most a scenario may be";
  }

  // The scenario's time as the steps so far leave it: `earliest` when every
  // wait is met at once, `latest` when each takes its whole time-out.
  struct Times {
    SimTime earliest = 0;
    SimTime latest = 0;
  };
  // Refuses a step whose instant, or the end of its hold, window or wait,
  // could come after the longest run; no sum of the scenario's times can
  // then wrap.
  void within_the_longest_run(const YAML::Mark& mark, const Times& times, SimDuration length, const char* what) const {
    // Compares the length with the time left instead of adding the two, so the check itself cannot
    // wrap; the first test keeps that subtraction from going below zero. Ending exactly at the
    // limit is allowed.
    if (times.latest > kLongestDuration || length > kLongestDuration - times.latest)
      fail(mark, std::string(what) + " after " + kLongestDurationText + ", the longest run (" +
                     format_seconds(times.latest) + " s + " + format_seconds(length) + " s" +
                     (times.latest != times.earliest ? ", every wait before it taking its time-out" : "") + ")");
  }

  struct Entry {
    std::string key;
    YAML::Node value;
    YAML::Mark mark;  // the key's
  };
  using Entries = std::vector<Entry>;

  // A map's entries in order, each key a scalar given once.
  Entries entries(const YAML::Node& map) const {
    // Walks the map itself, since a lookup by key would return one value and hide a duplicate.
    // Keys are compared as parsed text, so at and "at" are the same key. Each key's mark is kept
    // so that callers can point at the key, not its value.
    Entries out;
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!it->first.IsScalar()) fail(it->first.Mark(), "a key is a word");
      const std::string key = it->first.Scalar();
      if (std::any_of(out.begin(), out.end(), [&](const Entry& e) { return e.key == key; }))
        fail(it->first.Mark(), quoted(key) + " given twice");
      out.push_back({key, it->second, it->first.Mark()});
    }
    return out;
  }

  std::string scalar(const YAML::Node& node, const std::string& what) const {
    if (!node.IsScalar()) fail(node.Mark(), what + " is a single value");
    return node.Scalar();
  }
  SimDuration duration(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    std::string why;
    const auto d = parse_board_duration(text, &why);
    if (!d) fail(node.Mark(), "bad duration " + quoted(text) + " for " + what + ": " + why);
    return *d;
  }
  unsigned number(const YAML::Node& node, const std::string& what, unsigned most) const {
    const std::string text = scalar(node, what);
    unsigned value = 0;
    // from_chars takes no sign or leading space and reports overflow as an error. Comparing its
    // end with the text's end refuses trailing characters: "12x" stops at the x. Leading zeros
    // pass, so "007" is 7.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most)
      fail(node.Mark(), "bad " + what + " " + quoted(text) + " (a whole number up to " + std::to_string(most) + ")");
    return value;
  }
  // With `key` set, an unknown name and a real pin that is not a key get the same message, which
  // lists the keys. Otherwise any pin in the board's table will do.
  PinId pin(const YAML::Node& node, bool key) const {
    const std::string text = scalar(node, key ? "a key" : "a pin");
    const auto p = parse_pin_name(text);
    const BoardPin* b = p ? board_pin(*p) : nullptr;
    if (key && (!b || b->role != PinRole::Key))
      fail(node.Mark(), "bad key " + quoted(text) + ", keys are " + pin_range_name(PinRole::Key, "-"));
    if (!b) fail(node.Mark(), "bad pin " + quoted(text) + ": no pin of the board by that name");
    return *p;
  }

  // Collects the keys first and interprets them afterwards, because "for" or "timeout" may be
  // written before the action that decides whether they are allowed. It then moves `times` to the
  // step's start, and only after that reads the action, whose length is counted from there.
  Step step(const YAML::Node& node, Times& times) {
    if (!node.IsMap()) fail(node.Mark(), "a step is a map such as {press: PA0}");
    Step s;
    std::optional<std::string> action;
    YAML::Node action_value;
    std::optional<YAML::Node> for_value, timeout_value;
    YAML::Mark action_mark;
    for (const auto& [key, value, mark] : entries(node)) {
      if (key == "at") {
        // The lookup covers the whole map, so testing under "at" alone catches the pair in either
        // order.
        if (node["after"]) fail(mark, "a step has \"at\" or \"after\", not both");
        s.at = duration(value, "at");
        // Measured against the earliest time, since a wait may be met at once. After a wait at 2 s
        // with a 10 s time-out, "at: 5s" is accepted although the wait could last until 12 s; "at:
        // 1s" is refused.
        if (*s.at < times.earliest)
          fail(value.Mark(), "time goes backwards: at " + format_seconds(*s.at) + " s after a step at " +
                                 format_seconds(times.earliest) + " s");
      } else if (key == "after") {
        s.after = duration(value, "after");
      } else if (key == "for") {
        for_value = value;
      } else if (key == "timeout") {
        timeout_value = value;
      } else if (key == "press" || key == "release" || key == "hold" || key == "reset" || key == "wait" ||
                 key == "expect") {
        if (action) fail(mark, "a step does one thing: " + quoted(*action) + " and " + quoted(key));
        action = key;
        action_value = value;
        action_mark = mark;
      } else {
        fail(mark, "unknown step " + quoted(key) + " (steps: press, release, hold, reset, wait, expect; with at, after, for, timeout)");
      }
    }
    if (!action) fail(node.Mark(), "a step without an action (press, release, hold, reset, wait or expect)");
    s.line = action_mark.line + 1;
    // An "at" fixes the earliest time but cannot lower the latest: in the case of a wait from 2 s
    // to at most 12 s followed by a step at 5 s, earliest becomes 5 s and latest stays 12 s. With
    // neither key, `after` is 0 and the step starts together with the one before.
    if (s.at) {
      times.earliest = *s.at;
      times.latest = std::max(times.latest, *s.at);
    } else {
      // Has to precede the additions, which are kept from wrapping by it.
      within_the_longest_run(action_mark, times, s.after, "the step would come");
      times.earliest += s.after;
      times.latest += s.after;
    }

    // For keys that were understood but mean nothing to this action; ignoring them would hide a
    // mistake in the scenario. It reads *action, so it can be used only after the test for a
    // missing action.
    const auto refuse = [&](const std::optional<YAML::Node>& v, const char* key) {
      if (v) fail(v->Mark(), quoted(key) + " does not go with " + quoted(*action));
    };
    if (*action == "press" || *action == "release" || *action == "hold") {
      s.kind = *action == "press" ? Step::Kind::Press : *action == "release" ? Step::Kind::Release : Step::Kind::Hold;
      s.key = pin(action_value, true);
      refuse(timeout_value, "timeout");
      if (s.kind == Step::Kind::Hold) {
        if (!for_value) fail(action_mark, "a hold needs \"for\": how long the key is held");
        s.length = duration(*for_value, "for");
        if (s.length == 0) fail(for_value->Mark(), "a hold of no time");
      } else {
        refuse(for_value, "for");
      }
    } else if (*action == "reset") {
      s.kind = Step::Kind::Reset;
      // Accepts a bare "reset:" and "reset: true"; the comparison is of text, so "yes" or "True"
      // is refused.
      if (!action_value.IsNull() && !(action_value.IsScalar() && action_value.Scalar() == "true"))
        fail(action_value.Mark(), "\"reset\" takes no value");
      refuse(for_value, "for");
      refuse(timeout_value, "timeout");
    } else if (*action == "wait") {
      s.kind = Step::Kind::Wait;
      s.condition = condition(action_value);
      // A wait ends at the first instant its condition holds, which a count or period over a
      // window does not have.
      if (s.condition.windowed()) fail(action_value.Mark(), "a wait is for a pin level or the display's text");
      refuse(for_value, "for");
      s.length = timeout_value ? duration(*timeout_value, "timeout") : seconds(10);
      within_the_longest_run(action_mark, times, s.length, "the wait could end");
      // Only the latest time grows, by 10 s when no time-out is given; the earliest stays, as the
      // condition may already hold.
      times.latest += s.length;
    } else {
      s.kind = Step::Kind::Expect;
      s.condition = condition(action_value);
      refuse(timeout_value, "timeout");
      if (s.condition.windowed()) {
        if (!for_value) fail(action_mark, "an expectation of edges or a period needs \"for\": the window's length");
        s.length = duration(*for_value, "for");
        if (s.length == 0) fail(for_value->Mark(), "a window of no time");
      } else {
        refuse(for_value, "for");
      }
    }
    // Checked once the length is known and `times` stands at the step's start. Holds and windows
    // do not advance `times`, so a following "after" counts from the start of the hold or window,
    // and steps may fall inside it.
    if (s.kind == Step::Kind::Hold) within_the_longest_run(action_mark, times, s.length, "the hold would end");
    if (s.kind == Step::Kind::Expect && s.condition.windowed())
      within_the_longest_run(action_mark, times, s.length, "the window would end");
    return s;
  }

  Condition condition(const YAML::Node& node) {
    if (!node.IsMap()) fail(node.Mark(), "a condition is a map such as {pin: PB8, level: 1} or {row: 0, text: \"...\"}");
    Condition c;
    std::map<std::string, YAML::Node> given;
    // The list keeps file order, so the first offending key is the one reported; the map `given`
    // serves lookups by name.
    const Entries all = entries(node);
    for (const Entry& e : all) {
      static const char* const known[] = {"pin", "level", "edges", "rising", "falling", "period",
                                          "high", "tolerance", "row", "column", "text"};
      if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return e.key == k; }))
        fail(e.mark, "unknown key " + quoted(e.key) +
                         " (pin with level, edges, rising, falling or period, high, tolerance; or row, column, text)");
      given[e.key] = e.value;
    }
    const auto has = [&](const char* k) { return given.count(k) != 0; };
    // Refuses keys that are known but belong to another form of condition, such as "high" beside
    // "level".
    const auto only = [&](std::initializer_list<const char*> allowed) {
      for (const Entry& e : all)
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return e.key == k; }))
          fail(e.mark, quoted(e.key) + " does not go with the other keys here");
    };
    // Either key marks a display condition, so one without the other gets the message about the
    // missing half. A lone "column" does not, and ends at the demand for a pin.
    if (has("row") || has("text")) {
      only({"row", "column", "text"});
      if (!has("row") || !has("text")) fail(node.Mark(), "a display condition has a row and a text");
      c.kind = Condition::Kind::Display;
      c.row = number(given["row"], "row", 1);
      c.text = scalar(given["text"], "text");
      if (has("column")) c.column = number(given["column"], "column", 15);
      // Length is counted in bytes: four characters from column 12 fill the row exactly, five do
      // not fit. An absent column counts as 0 here but stays unset in the condition, where it
      // means the whole row.
      if (c.column.value_or(0) + c.text.size() > 16)
        fail(given["text"].Mark(), "the text runs past column 15 of the 16-character row");
      return c;
    }
    if (!has("pin")) fail(node.Mark(), "a condition names a pin, or a display row");
    c.pin = pin(given["pin"], false);
    // Each test adds 0 or 1, so one comparison refuses both none and several.
    const int kinds = has("level") + has("edges") + has("rising") + has("falling") + has("period");
    if (kinds != 1) fail(node.Mark(), "a pin condition has one of level, edges, rising, falling, period");
    if (has("level")) {
      // Tested ahead of the general key check to give the more helpful message.
      if (has("tolerance"))
        fail(given["tolerance"].Mark(), "a level is exact: \"tolerance\" goes with a period");
      only({"pin", "level"});
      c.kind = Condition::Kind::Level;
      const std::string l = scalar(given["level"], "level");
      if (l == "0" || l == "low") c.level = PinLevel::Low;
      else if (l == "1" || l == "high") c.level = PinLevel::High;
      else if (l == "z") c.level = PinLevel::Floating;
      else fail(given["level"].Mark(), "bad level " + quoted(l) + " (0, 1, low, high or z)");
    } else if (has("period")) {
      only({"pin", "period", "high", "tolerance"});
      c.kind = Condition::Kind::Period;
      c.period = duration(given["period"], "period");
      if (c.period == 0) fail(given["period"].Mark(), "a period of no time");
      if (has("high")) c.high = duration(given["high"], "high");
      // Without a tolerance, a thousandth of the period.
      c.tolerance = has("tolerance") ? duration(given["tolerance"], "tolerance") : c.period / 1000;
    } else {
      if (has("tolerance"))
        fail(given["tolerance"].Mark(), "a count of edges is exact: \"tolerance\" goes with a period");
      only({"pin", "edges", "rising", "falling"});
      const char* k = has("edges") ? "edges" : has("rising") ? "rising" : "falling";
      c.kind = has("edges") ? Condition::Kind::Edges : has("rising") ? Condition::Kind::Rising : Condition::Kind::Falling;
      // Zero is accepted and expects no such edge in the window.
      c.count = number(given[k], k, 1'000'000'000);
    }
    return c;
  }

  std::string file_;
};

}  // namespace

Scenario read_scenario(std::string_view yaml, const std::string& file) { return Reader(file).read(yaml); }

// A scenario that names no program fits any image. Otherwise the directory and a final ".elf" are
// taken off the image's path, so "build/blink.elf" matches the program "blink"; the comparison is
// exact, including case.
void check_program(const Scenario& scenario, const std::string& image) {
  if (!scenario.program) return;
  const std::size_t slash = image.rfind('/');
  const std::string file = slash == std::string::npos ? image : image.substr(slash + 1);
  const std::string name = file.ends_with(".elf") ? file.substr(0, file.size() - 4) : file;
  if (*scenario.program == name) return;
  throw ScenarioError(scenario.file + ":" + std::to_string(scenario.program_line) + ":" +
                      std::to_string(scenario.program_column) + ": the scenario is for " +
                      vboard::quoted(*scenario.program) + ", the image is " + vboard::quoted(file));
}

Scenario read_scenario_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot read the scenario");
  // No more than one byte past the limit is read: enough to refuse it.
  std::string text(kScenarioMaxBytes + 1, '\0');
  // A file shorter than the buffer sets the fail and end-of-file bits, which is the normal case;
  // so only bad() counts as an error, and gcount() gives the true length.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw ScenarioError(path + ": cannot read the scenario");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kScenarioMaxBytes) {
    // The buffer holds at most one byte over the limit, so the real size has to come from the file
    // system. It serves the message only, and is left out for anything but a regular file, such as
    // a pipe.
    struct stat st {};
    const bool sized = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    throw ScenarioError(path + ": larger than " + std::to_string(kScenarioMaxBytes / 1024) + " KiB" +
                        (sized ? " (" + std::to_string(st.st_size) + " bytes)" : std::string()) +
                        ", the most a scenario may be");
  }
  return read_scenario(text, path);
}

// Names the subject without the expected value, leaving that to the caller. The column appears
// only if the condition has one: "display row 1 from column 4".
std::string describe(const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::Level: return c.pin.name();
    case Condition::Kind::Edges: return c.pin.name() + "'s edges";
    case Condition::Kind::Rising: return c.pin.name() + "'s rising edges";
    case Condition::Kind::Falling: return c.pin.name() + "'s falling edges";
    case Condition::Kind::Period: return c.pin.name() + "'s period";
    case Condition::Kind::Display:
      return "display row " + std::to_string(c.row) + (c.column ? " from column " + std::to_string(*c.column) : "");
  }
  // Reached only by a value outside the enumeration.
  return "";
}

}  // namespace vboard
