#include "Dapplin/sizing/FolderIndex.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "Dapplin/sizing/WalkObserver.hpp"

namespace dapplin {

namespace {

constexpr std::int64_t kBlockSize = 512;
constexpr std::size_t kListingBytes = 32 * 1024;
// Re-reads that a change to a hard link's count may set off in one measurement, before the
// index gives up and walks everything.
constexpr int kMaxSuspectRounds = 4;
constexpr std::size_t kLongestPath = 4000;

std::int64_t allocatedBytes(std::int64_t blocks) {
  if (blocks <= 0) return 0;
  if (blocks > std::numeric_limits<std::int64_t>::max() / kBlockSize) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return blocks * kBlockSize;
}

std::uint32_t inodeHash(std::uint64_t inode) {
  inode *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint32_t>(inode >> 32);
}

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> parts;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const auto part = relative.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return parts;
}

bool sameFolder(const EntryStatus& status, std::uint64_t device, std::uint64_t inode) {
  return status.kind == EntryKind::folder && status.device == device && status.inode == inode;
}

}  // namespace

// One folder of the index, or a whole subtree kept as one record.
struct FolderIndex::Node {
  struct Sighting {
    FolderSize::FileID id;
    std::int64_t bytes = 0;
    std::uint64_t links = 0;  // the file's link count when seen
  };

  std::string name;
  Node* parent = nullptr;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t own = 0;                         // the files with one link
  std::vector<Sighting> links;                  // the files with several links, at each link
  std::vector<std::uint32_t> singles;           // inodeHash of each file with one link, sorted
  std::uint32_t entries = 0;                    // files and folders counted
  std::uint32_t faults = 0;                     // entries that could not be read
  bool whole = false;                           // stands for its whole subtree: it has no children
  bool reread = false;                          // list it again
  bool rewalk = false;                          // walk its subtree again
  bool marked = false;                          // some folder below it is to be read again
  std::vector<std::unique_ptr<Node>> children;  // sorted by name

  Node* child(std::string_view childName) const {
    const auto found = std::lower_bound(
        children.begin(), children.end(), childName,
        [](const std::unique_ptr<Node>& node, std::string_view key) { return node->name < key; });
    return found != children.end() && (*found)->name == childName ? found->get() : nullptr;
  }

  void count(const EntryStatus& file) {
    ++entries;
    const std::int64_t bytes = allocatedBytes(file.blocks);
    if (file.links >= 2) {
      links.push_back({{static_cast<std::int32_t>(file.device), file.inode}, bytes, file.links});
    } else {
      own = saturatingAdd(own, bytes);
      singles.push_back(inodeHash(file.inode));
    }
  }
};

namespace {

using Node = FolderIndex::Node;

// Destroys a subtree without recursion, so a chain of any depth costs no stack.
void release(std::vector<std::unique_ptr<Node>>& nodes) {
  std::vector<std::unique_ptr<Node>> doomed = std::move(nodes);
  nodes.clear();
  while (!doomed.empty()) {
    std::unique_ptr<Node> node = std::move(doomed.back());
    doomed.pop_back();
    if (!node) continue;
    for (auto& child : node->children) doomed.push_back(std::move(child));
  }
}

// Builds the records of a walk as it reports them (see WalkObserver for who calls what when).
class TreeBuilder final : public WalkObserver {
 public:
  TreeBuilder() = default;
  ~TreeBuilder() override {
    if (root) release(root->children);
  }

  Folder began(const EntryStatus& status) override {
    if (root) release(root->children);
    root = std::make_unique<Node>();
    root->device = status.device;
    root->inode = status.inode;
    rootStatus = status;
    return root.get();
  }

  Folder entered(Folder parent, const char* name, const EntryStatus& status) override {
    auto* folder = static_cast<Node*>(parent);
    auto node = std::make_unique<Node>();
    node->name = name;
    node->device = status.device;
    node->inode = status.inode;
    node->parent = folder;
    Node* made = node.get();
    folder->children.push_back(std::move(node));
    ++folder->entries;
    return made;
  }

  void counted(Folder folder, const EntryStatus& file) override {
    static_cast<Node*>(folder)->count(file);
  }

  void incomplete(Folder folder) override { ++static_cast<Node*>(folder)->faults; }

  std::unique_ptr<Node> root;
  EntryStatus rootStatus;
};

// Folds the whole subtree of `node` into it: one record, walked again whole on a change.
void fold(Node& node) {
  std::vector<Node*> stack;
  for (auto& child : node.children) stack.push_back(child.get());
  while (!stack.empty()) {
    Node* below = stack.back();
    stack.pop_back();
    node.own = saturatingAdd(node.own, below->own);
    node.links.insert(node.links.end(), below->links.begin(), below->links.end());
    node.singles.insert(node.singles.end(), below->singles.begin(), below->singles.end());
    node.entries += below->entries;
    node.faults += below->faults;
    for (auto& child : below->children) stack.push_back(child.get());
  }
  release(node.children);
  node.children.shrink_to_fit();
  std::sort(node.singles.begin(), node.singles.end());
  node.whole = true;
}

// Puts a freshly walked subtree in order: children sorted, parents set, and every subtree
// of fewer than kWholeBelow entries folded into one record. Returns the subtree's entries.
// Visits the tree without recursion, so a chain of any depth costs no stack.
std::uint64_t settle(Node& top, std::uint64_t wholeBelow) {
  struct Visit {
    Node* node;
    std::size_t next = 0;
    std::uint64_t entries = 0;
  };
  std::vector<Visit> stack{{&top, 0, 0}};
  std::uint64_t result = 0;
  while (!stack.empty()) {
    Visit& visit = stack.back();
    Node& node = *visit.node;
    if (visit.next == 0) {
      std::sort(node.children.begin(), node.children.end(),
                [](const auto& a, const auto& b) { return a->name < b->name; });
      for (auto& child : node.children) child->parent = &node;
    }
    if (visit.next < node.children.size()) {
      Node* child = node.children[visit.next++].get();
      stack.push_back({child, 0, 0});
      continue;
    }
    const std::uint64_t entries = visit.entries + node.entries;
    if (entries < wholeBelow) {
      fold(node);
    } else {
      std::sort(node.singles.begin(), node.singles.end());
      node.singles.shrink_to_fit();
    }
    stack.pop_back();
    if (stack.empty()) {
      result = entries;
    } else {
      stack.back().entries += entries;
    }
  }
  return result;
}

// Every node of the subtree of `top`, parents before children, without recursion.
template <typename Visit>
void forEachNode(const Node& top, Visit&& visit) {
  std::vector<const Node*> stack{&top};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    visit(*node);
    for (const auto& child : node->children) stack.push_back(child.get());
  }
}

}  // namespace

FolderIndex::FolderIndex(std::string path, FolderWalk& primitives, unsigned threads,
                         std::uint32_t wholeBelow)
    : path(std::move(path)), primitives(primitives), threads(threads), wholeBelow(wholeBelow) {}

FolderIndex::~FolderIndex() { invalidate(); }

void FolderIndex::invalidate() {
  if (root) release(root->children);
  root.reset();
  ownBytes = linkedBytes = 0;
  linked.clear();
  faults = nodeCount = singleCount = sightingCount = 0;
}

FolderSize FolderIndex::total() const {
  return FolderSize{std::max<std::int64_t>(0, saturatingAdd(ownBytes, linkedBytes)), faults > 0};
}

void FolderIndex::add(const Node& node, int sign) {
  ownBytes += sign * node.own;
  faults = faults + (node.faults > 0 ? sign : 0);
  nodeCount = nodeCount + sign;
  singleCount = singleCount + sign * static_cast<std::ptrdiff_t>(node.singles.size());
  sightingCount = sightingCount + sign * static_cast<std::ptrdiff_t>(node.links.size());
  for (const auto& sighting : node.links) {
    if (sign > 0) {
      auto [entry, fresh] = linked.try_emplace(sighting.id);
      if (root != nullptr) seenLinks.insert(sighting.id);
      if (fresh) {
        linkedBytes += sighting.bytes;
        if (root != nullptr) newLinks.push_back({sighting.id, sighting.links});
      } else if (entry->second.bytes != sighting.bytes) {
        // The same file seen later through another link: its newest size counts.
        linkedBytes += sighting.bytes - entry->second.bytes;
      }
      entry->second.bytes = sighting.bytes;
      ++entry->second.refs;
    } else {
      const auto entry = linked.find(sighting.id);
      if (entry == linked.end()) continue;
      if (--entry->second.refs == 0) {
        linkedBytes -= entry->second.bytes;
        linked.erase(entry);
      } else if (root != nullptr) {
        droppedLinks.push_back(sighting.id);
      }
    }
  }
}

void FolderIndex::addTree(const Node& top, int sign) {
  forEachNode(top, [&](const Node& node) { add(node, sign); });
}

std::size_t FolderIndex::memoryBytes() const {
  // A map entry: the key, the value, the bucket's pointer and the allocation's own words.
  constexpr std::size_t kLinkedEntry = sizeof(FolderSize::FileID) + sizeof(Linked) + 32;
  constexpr std::size_t kNodeOverhead = sizeof(Node) + sizeof(std::unique_ptr<Node>) + 16;
  return nodeCount * kNodeOverhead + singleCount * sizeof(std::uint32_t) +
         sightingCount * sizeof(Node::Sighting) + linked.size() * kLinkedEntry;
}

std::optional<FolderSize> FolderIndex::walkAll(const Cancellation& cancellation) {
  invalidate();
  work = Work{};
  work.fullWalk = true;
  work.subtreeWalks = 1;
  TreeBuilder builder;
  const auto walked = walkTree(path, cancellation, primitives, threads, &builder);
  if (!walked || !builder.root) return walked;  // cancelled, not a folder, or unreadable
  rootDevice = builder.rootStatus.device;
  rootMount = builder.rootStatus.mount;
  settle(*builder.root, wholeBelow);
  addTree(*builder.root, +1);
  root = std::move(builder.root);
  return total();
}

std::optional<FolderSize> FolderIndex::measure(const std::vector<Change>& changes,
                                               const Cancellation& cancellation) {
  if (cancellation.isCancelled()) return std::nullopt;
  if (!root) return walkAll(cancellation);
  const auto status = primitives.statusOfPath(path);
  if (!status) {
    invalidate();
    return FolderSize{0, true};
  }
  if (status->kind != EntryKind::folder) {
    invalidate();
    return std::nullopt;
  }
  if (!sameFolder(*status, root->device, root->inode) || status->mount != rootMount) {
    return walkAll(cancellation);
  }
  work = Work{};
  if (!apply(changes, cancellation)) {
    if (cancellation.isCancelled()) {
      invalidate();
      return std::nullopt;
    }
    return walkAll(cancellation);
  }
  return total();
}

bool FolderIndex::apply(const std::vector<Change>& changes, const Cancellation& cancellation) {
  newLinks.clear();
  droppedLinks.clear();
  seenLinks.clear();
  for (const auto& change : changes) {
    mark(change);
    if (root->rewalk) return false;
  }
  for (int round = 0;; ++round) {
    if (!process(*root, cancellation)) return false;
    const std::vector<FolderSize::FileID> stale = staleLinks();
    if (newLinks.empty() && stale.empty()) return true;
    if (round == kMaxSuspectRounds) return false;
    std::vector<std::pair<FolderSize::FileID, std::uint64_t>> ids;
    ids.swap(newLinks);
    markSuspects(ids);
    markHolders(stale);
    if (root->rewalk) return false;
    if (!root->marked && !root->reread) return true;
  }
}

// The files with several links that lost a link in this update and were not seen again
// through another: what the index holds of them (size, link count) is as old as the last
// reading of the folders that hold their other links. A write through the link that went
// away, just before it went, is seen nowhere else.
std::vector<FolderSize::FileID> FolderIndex::staleLinks() {
  std::vector<FolderSize::FileID> stale;
  for (const auto& id : droppedLinks) {
    if (linked.count(id) != 0 && seenLinks.count(id) == 0) stale.push_back(id);
  }
  droppedLinks.clear();
  seenLinks.clear();
  return stale;
}

// Marks every record that holds a link of one of `ids` to be read again.
void FolderIndex::markHolders(const std::vector<FolderSize::FileID>& ids) {
  if (ids.empty()) return;
  const std::unordered_set<FolderSize::FileID> wanted(ids.begin(), ids.end());
  std::vector<Node*> holders;
  std::vector<Node*> stack{root.get()};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (std::any_of(node->links.begin(), node->links.end(),
                    [&](const Node::Sighting& sighting) { return wanted.count(sighting.id); })) {
      holders.push_back(node);
    }
    for (auto& child : node->children) stack.push_back(child.get());
  }
  for (Node* node : holders) {
    if (node->whole) {
      node->rewalk = true;
    } else {
      node->reread = true;
    }
    for (Node* up = node->parent; up != nullptr; up = up->parent) up->marked = true;
  }
}

// Marks what a change at `change.relative` makes the index read again: the folder that
// holds the item, the item too when it is a folder itself (walked again when the change is
// recursive), or the whole record that the path lies in.
void FolderIndex::mark(const Change& change) {
  const auto parts = components(change.relative);
  Node* node = root.get();
  auto markUp = [](Node* from) {
    for (Node* up = from->parent; up != nullptr && !up->marked; up = up->parent) up->marked = true;
  };
  if (parts.empty()) {
    if (change.recursive || node->whole) {
      node->rewalk = true;
    } else {
      node->reread = true;
    }
    return;
  }
  bool reachedHolder = true;
  for (std::size_t i = 0; i + 1 < parts.size() && !node->whole; ++i) {
    Node* next = node->child(parts[i]);
    if (next == nullptr) {
      // A folder new to the index, on another mount or unreadable: listing the deepest
      // folder known tells what it is now.
      reachedHolder = false;
      break;
    }
    node = next;
  }
  if (node->whole) {
    node->rewalk = true;
    markUp(node);
    return;
  }
  node->reread = true;
  markUp(node);
  if (!reachedHolder) return;
  if (Node* item = node->child(parts.back())) {
    if (change.recursive || item->whole) {
      item->rewalk = true;
    } else {
      item->reread = true;  // its permissions may have changed what can be read in it
    }
    node->marked = true;
  }
}

// A file seen with several links for the first time may have been counted, at another of
// its links, as a file of its own by a folder that was not read again: every record that
// holds a file with the same inode hash is read again.
void FolderIndex::markSuspects(
    const std::vector<std::pair<FolderSize::FileID, std::uint64_t>>& ids) {
  std::vector<std::uint32_t> hashes;
  for (const auto& [id, links] : ids) {
    const auto entry = linked.find(id);
    // Every link lies in the folder: none was counted as a file of its own.
    if (entry == linked.end() || entry->second.refs >= links) continue;
    hashes.push_back(inodeHash(id.inode));
  }
  if (hashes.empty()) return;
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  std::vector<Node*> suspects;
  std::vector<Node*> stack{root.get()};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    const bool holds = std::any_of(hashes.begin(), hashes.end(), [&](std::uint32_t hash) {
      return std::binary_search(node->singles.begin(), node->singles.end(), hash);
    });
    if (holds) suspects.push_back(node);
    for (auto& child : node->children) stack.push_back(child.get());
  }
  for (Node* node : suspects) {
    if (node->whole) {
      node->rewalk = true;
    } else {
      node->reread = true;
    }
    for (Node* up = node->parent; up != nullptr; up = up->parent) up->marked = true;
  }
}

bool FolderIndex::process(Node& node, const Cancellation& cancellation) {
  if (cancellation.isCancelled()) return false;
  if (node.rewalk) {
    if (node.parent == nullptr) return false;
    return rewalk(node, cancellation);
  }
  if (node.reread && !reread(node, cancellation)) return false;
  node.reread = false;
  if (!node.marked) return true;
  node.marked = false;
  // A child walked again may make this folder be read again, which reorders its children:
  // the scan then starts over (those already done carry no marks any more).
  for (std::size_t i = 0; i < node.children.size();) {
    Node& child = *node.children[i];
    if (!child.marked && !child.reread && !child.rewalk) {
      ++i;
      continue;
    }
    const auto* before = node.children.data();
    const std::size_t size = node.children.size();
    if (!process(child, cancellation)) return false;
    if (node.children.data() != before || node.children.size() != size) {
      i = 0;
    } else {
      ++i;
    }
  }
  return true;
}

std::string FolderIndex::relativePath(const Node& node) const {
  std::vector<const Node*> chain;
  for (const Node* up = &node; up->parent != nullptr; up = up->parent) chain.push_back(up);
  std::string relative;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!relative.empty()) relative += '/';
    relative += (*it)->name;
  }
  return relative;
}

// Opens the folder of `node` one component at a time from the measured folder, checking
// that each folder on the way is the one the index holds; null when one is not.
std::unique_ptr<OpenFolder> FolderIndex::openNode(const Node& node) {
  std::vector<const Node*> chain;
  for (const Node* up = &node; up != nullptr; up = up->parent) chain.push_back(up);
  auto opened = primitives.openPath(path);
  if (!opened) return nullptr;
  std::unique_ptr<OpenFolder> folder = std::move(*opened);
  for (auto it = chain.rbegin();; ++it) {
    const auto status = folder->status();
    if (!status || !sameFolder(*status, (*it)->device, (*it)->inode)) return nullptr;
    if (std::next(it) == chain.rend()) return folder;
    auto next = folder->open((*std::next(it))->name.c_str());
    if (!next) return nullptr;
    folder = std::move(*next);
  }
}

std::optional<std::unique_ptr<Node>> FolderIndex::walkSubtree(const std::string& relative,
                                                              const EntryStatus& expected,
                                                              const Cancellation& cancellation) {
  ++work.subtreeWalks;
  // The walk opens the subtree by its path, which the system limits: a deeper one is found
  // again by walking everything, which goes down one folder at a time.
  if (path.size() + relative.size() + 1 >= kLongestPath) return std::nullopt;
  TreeBuilder builder;
  const auto walked = walkTree(path + "/" + relative, cancellation, primitives, threads, &builder);
  if (!walked) return std::nullopt;
  if (!builder.root) return std::unique_ptr<Node>();  // could not be opened
  if (!sameFolder(builder.rootStatus, expected.device, expected.inode) ||
      builder.rootStatus.mount != rootMount) {
    return std::nullopt;  // replaced since it was listed
  }
  settle(*builder.root, wholeBelow);
  return std::move(builder.root);
}

bool FolderIndex::rewalk(Node& node, const Cancellation& cancellation) {
  Node& parent = *node.parent;
  auto folder = openNode(parent);
  if (!folder) return false;
  const auto status = folder->statusOf(node.name.c_str());
  if (!status || !sameFolder(*status, node.device, node.inode) || status->mount != rootMount) {
    // Replaced or gone: the folder that held it tells what is there now.
    node.rewalk = false;
    return reread(parent, cancellation);
  }
  auto walked = walkSubtree(relativePath(node), *status, cancellation);
  if (!walked) return false;
  const std::string name = node.name;
  auto& slot = *std::find_if(parent.children.begin(), parent.children.end(),
                             [&](const auto& child) { return child.get() == &node; });
  addTree(node, -1);
  if (!*walked) {
    // No longer readable: the folder that holds it counts a fault instead of it.
    add(parent, -1);
    ++parent.faults;
    --parent.entries;
    add(parent, +1);
    std::vector<std::unique_ptr<Node>> gone;
    gone.push_back(std::move(slot));
    parent.children.erase(std::find(parent.children.begin(), parent.children.end(), nullptr));
    release(gone);
    return true;
  }
  (*walked)->name = name;
  (*walked)->parent = &parent;
  addTree(**walked, +1);
  std::vector<std::unique_ptr<Node>> gone;
  gone.push_back(std::move(slot));
  slot = std::move(*walked);
  release(gone);
  return true;
}

// Lists the folder of `node` again, as the walk would: the status of every entry, the files
// counted, the subfolders that are still the same folders kept, new ones walked whole.
bool FolderIndex::reread(Node& node, const Cancellation& cancellation) {
  ++work.folderReads;
  auto folder = openNode(node);
  if (!folder) return false;
  Node fresh;
  std::vector<char> buffer(kListingBytes);
  std::vector<ListedEntry> entries;
  std::vector<std::string> folders;
  for (;;) {
    if (cancellation.isCancelled()) return false;
    if (!folder->read(buffer, entries)) {
      ++fresh.faults;
      break;
    }
    if (entries.empty()) break;
    for (const ListedEntry& entry : entries) {
      if (entry.kind == EntryKind::folder) {
        folders.emplace_back(entry.name);
        continue;
      }
      if (entry.kind == EntryKind::other) continue;
      const auto status = folder->statusOf(entry.name);
      if (!status) {
        ++fresh.faults;
        continue;
      }
      if (status->kind == EntryKind::folder) {
        folders.emplace_back(entry.name);
        continue;
      }
      if (status->kind != EntryKind::regularFile || status->mount != rootMount) continue;
      fresh.count(*status);
    }
  }
  std::sort(fresh.singles.begin(), fresh.singles.end());

  const std::string base = relativePath(node);
  std::vector<Node*> keep;
  std::vector<std::unique_ptr<Node>> walked;
  for (const std::string& name : folders) {
    if (cancellation.isCancelled()) return false;
    const auto status = folder->statusOf(name.c_str());
    if (!status || status->kind != EntryKind::folder) {
      ++fresh.faults;
      continue;
    }
    if (status->mount != rootMount || status->device != rootDevice) continue;
    ++fresh.entries;
    Node* existing = node.child(name);
    if (existing != nullptr && sameFolder(*status, existing->device, existing->inode) &&
        !existing->rewalk) {
      keep.push_back(existing);
      continue;
    }
    auto subtree = walkSubtree(base.empty() ? name : base + "/" + name, *status, cancellation);
    if (!subtree) return false;
    if (!*subtree) {
      --fresh.entries;
      ++fresh.faults;
      continue;
    }
    (*subtree)->name = name;
    walked.push_back(std::move(*subtree));
  }

  std::sort(keep.begin(), keep.end());
  std::vector<std::unique_ptr<Node>> kept;
  for (auto& child : node.children) {
    if (std::binary_search(keep.begin(), keep.end(), child.get())) kept.push_back(std::move(child));
  }
  add(node, -1);
  for (const auto& gone : node.children) {
    if (gone) addTree(*gone, -1);
  }
  release(node.children);
  node.own = fresh.own;
  node.links = std::move(fresh.links);
  node.singles = std::move(fresh.singles);
  node.entries = fresh.entries;
  node.faults = fresh.faults;
  add(node, +1);
  for (const auto& added : walked) addTree(*added, +1);
  node.children = std::move(kept);
  for (auto& added : walked) node.children.push_back(std::move(added));
  std::sort(node.children.begin(), node.children.end(),
            [](const auto& a, const auto& b) { return a->name < b->name; });
  for (auto& child : node.children) child->parent = &node;
  node.reread = false;
  return true;
}

bool FolderIndex::shrinkTo(std::size_t bound) {
  while (root && memoryBytes() > bound) {
    // The record with the most records below it, the measured folder itself last.
    std::unordered_map<const Node*, std::size_t> below;
    Node* largest = nullptr;
    std::size_t largestCount = 0;
    std::vector<std::pair<Node*, bool>> stack{{root.get(), false}};
    while (!stack.empty()) {
      auto [node, done] = stack.back();
      stack.pop_back();
      if (!done) {
        stack.push_back({node, true});
        for (auto& child : node->children) stack.push_back({child.get(), false});
        continue;
      }
      std::size_t count = 1;
      for (auto& child : node->children) count += below[child.get()];
      below[node] = count;
      if (node != root.get() && !node->whole && count > largestCount) {
        largest = node;
        largestCount = count;
      }
    }
    if (largest == nullptr) {
      if (root->whole) return false;
      largest = root.get();
    }
    addTree(*largest, -1);
    fold(*largest);
    add(*largest, +1);
  }
  return true;
}

}  // namespace dapplin
