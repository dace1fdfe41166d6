// The recorded-tree loader of SimulatedAccessibility; the schema is in its header.

#include <nlohmann/json.hpp>

#include "Dapplin/platform/simulated/SimulatedAccessibility.hpp"

namespace dapplin {
namespace {

using json = nlohmann::json;
using Sim = SimulatedAccessibility;

// Thrown from any depth of the recursion and turned into a returned message by loadJSON, so it
// does not reach that method's caller.
struct LoadFailed {
  std::string message;
};

// Checks the length exactly, then fills the first `count` slots and leaves the rest 0. The result
// has four slots, so `count` must not be above 4. `where` begins the message, to tell which node
// or attribute was wrong.
std::array<double, 4> numbers(const json& value, std::size_t count, const std::string& where) {
  if (!value.is_array() || value.size() != count) {
    throw LoadFailed{where + ": expected an array of " + std::to_string(count) + " numbers"};
  }
  std::array<double, 4> result{};
  for (std::size_t i = 0; i < count; ++i) {
    if (!value[i].is_number()) throw LoadFailed{where + ": expected numbers"};
    result[i] = value[i].get<double>();
  }
  return result;
}

// Node references are resolved after every node of the document exists, so a node may
// refer to one that comes later.
class Loader {
 public:
  explicit Loader(Sim& sim) : sim(sim) {}

  // The first loop creates nodes, frames and child lists and only collects the attributes; the
  // second converts and sets them. A failure part-way leaves the nodes added so far in `sim`.
  void load(const json& document) {
    if (!document.is_object()) throw LoadFailed{"the document is not an object"};
    const auto applications = document.find("applications");
    // A document without applications is a success that adds nothing.
    if (applications == document.end()) return;
    if (!applications->is_array()) throw LoadFailed{"\"applications\" is not an array"};
    for (const json& application : *applications) {
      if (!application.is_object() || !application.contains("pid") ||
          !application["pid"].is_number_integer()) {
        throw LoadFailed{"an application needs an integer \"pid\""};
      }
      const auto pid = application["pid"].get<std::int32_t>();
      const Sim::NodeId node = sim.addApplication(pid, nameOf(application));
      fill(node, application, "application " + std::to_string(pid));
    }
    // Runs after the last application, so an attribute may refer to a node in another application
    // as well as to a later one.
    for (const auto& [node, attribute, value, where] : deferred) {
      sim.set(node, attribute, convert(value, where));
    }
  }

 private:
  // Holds its own copy of the value, and the path to it, so that an error found in the second pass
  // can still say where it came from.
  struct Deferred {
    Sim::NodeId node;
    std::string attribute;
    json value;
    std::string where;
  };

  // A missing name and an empty one give the same result; a name of another type is an error.
  static std::string nameOf(const json& described) {
    const auto name = described.find("name");
    if (name == described.end()) return {};
    if (!name->is_string()) throw LoadFailed{"\"name\" must be a string"};
    return name->get<std::string>();
  }

  // Works down the tree depth first, each child being filled before its next sibling is added.
  // `where` grows on the way, for instance "application 312 > Documents > AXRow".
  void fill(Sim::NodeId node, const json& described, const std::string& where) {
    if (const auto frame = described.find("frame"); frame != described.end()) {
      const auto n = numbers(*frame, 4, where + " frame");
      sim.setFrame(node, Rect{n[0], n[1], n[2], n[3]});
    }
    if (const auto children = described.find("children"); children != described.end()) {
      if (!children->is_array()) throw LoadFailed{where + ": \"children\" is not an array"};
      std::vector<Sim::NodeId> made;
      for (const json& child : *children) {
        if (!child.is_object()) throw LoadFailed{where + ": a child is not an object"};
        // A missing role gives an empty string, while a role that is not a string makes the JSON
        // library throw, which loadJSON also catches.
        const auto role = child.value("role", std::string());
        const std::string name = nameOf(child);
        const Sim::NodeId id = sim.addChild(node, role, name);
        // Without a role the node is to have no AXRole attribute at all, rather than an empty one.
        if (role.empty()) sim.removeAttribute(id, "AXRole");
        made.push_back(id);
        fill(id, child, where + " > " + (name.empty() ? (role.empty() ? "?" : role) : name));
      }
      if (const auto also = described.find("childrenAlsoAs"); also != described.end()) {
        if (!also->is_array()) throw LoadFailed{where + ": \"childrenAlsoAs\" is not an array"};
        // Holds direct children only, in document order; every attribute listed gets the same
        // references.
        Sim::Value::Array refs;
        refs.reserve(made.size());
        for (const auto id : made) refs.emplace_back(Sim::Ref{id});
        for (const json& attribute : *also) {
          if (!attribute.is_string()) throw LoadFailed{where + ": attribute names are strings"};
          sim.set(node, attribute.get<std::string>(), refs);
        }
      }
    } else if (described.contains("childrenAlsoAs")) {
      throw LoadFailed{where + ": \"childrenAlsoAs\" without \"children\""};
    }
    if (const auto attributes = described.find("attributes"); attributes != described.end()) {
      if (!attributes->is_object()) throw LoadFailed{where + ": \"attributes\" is not an object"};
      for (const auto& [name, value] : attributes->items()) {
        // Not converted yet, since the value may name a node that has not been created.
        deferred.push_back({node, name, value, where + " " + name});
      }
    }
  }

  // Strings, booleans and numbers convert directly and arrays item by item, at any depth. An
  // object is a tag with its content: {"point": [10, 20]} becomes Point{10, 20}. Null is
  // unsupported. Must run only once all nodes exist, because "element" looks its node up by name.
  Sim::Value convert(const json& value, const std::string& where) const {
    switch (value.type()) {
      case json::value_t::string:
        return Sim::Value(value.get<std::string>());
      case json::value_t::boolean:
        return Sim::Value(value.get<bool>());
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        // Integers become doubles too, so 5 is stored as 5.0 and whole numbers beyond 2^53 may
        // lose digits.
        return Sim::Value(value.get<double>());
      case json::value_t::array: {
        Sim::Value::Array array;
        for (const json& item : value) array.push_back(convert(item, where));
        return Sim::Value(std::move(array));
      }
      // The one case that leaves the switch; the others return or throw.
      case json::value_t::object:
        break;
      default:
        throw LoadFailed{where + ": unsupported value"};
    }
    // Has to come before begin() is read, as an empty object has no first entry.
    if (value.size() != 1) throw LoadFailed{where + ": a typed value has exactly one key"};
    const std::string kind = value.begin().key();
    const json& content = value.begin().value();
    if (kind == "element") {
      if (!content.is_string()) throw LoadFailed{where + ": \"element\" names a node"};
      const auto node = sim.find(content.get<std::string>());
      if (!node) throw LoadFailed{where + ": no node named \"" + content.get<std::string>() + "\""};
      return Sim::Value(Sim::Ref{*node});
    }
    if (kind == "url") {
      // Content that is not a string and text that does not parse both end up absent, so one check
      // covers them.
      const auto url =
          content.is_string() ? FileURL::parse(content.get<std::string>()) : std::nullopt;
      if (!url) throw LoadFailed{where + ": not a URL"};
      return Sim::Value(*url);
    }
    if (kind == "point") {
      const auto n = numbers(content, 2, where);
      return Sim::Value(Point{n[0], n[1]});
    }
    if (kind == "size") {
      const auto n = numbers(content, 2, where);
      return Sim::Value(Size{n[0], n[1]});
    }
    if (kind == "error") {
      const auto error =
          content.is_string() ? axErrorNamed(content.get<std::string>()) : std::nullopt;
      if (!error) throw LoadFailed{where + ": unknown error"};
      return Sim::Value(AXErrorValue{*error});
    }
    throw LoadFailed{where + ": unknown typed value \"" + kind + "\""};
  }

  Sim& sim;
  std::vector<Deferred> deferred;
};

}  // namespace

// Turns both kinds of exception into a message: the loader's own, and the library's for a value of
// the wrong type. An empty result means success.
Result<void, std::string> SimulatedAccessibility::loadJSON(const nlohmann::json& document) {
  try {
    Loader(*this).load(document);
  } catch (const LoadFailed& failed) {
    return failed.message;
  } catch (const nlohmann::json::exception& failed) {
    return failed.what();
  }
  return {};
}

}  // namespace dapplin
