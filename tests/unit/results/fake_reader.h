// An in-memory FsReader for the results layer's tests: nodes with names, kinds, data and
// failure modes, linked however a test likes (including cycles).
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/common/fs_reader.h"

namespace mudlark::test {

// An in-memory FsReader whose NodeId is the node's index in `nodes`, with node 0 the root the
// constructor makes. Children are plain ids, so a test may link a folder under itself or an
// ancestor, and duplicate names are allowed.
class FakeReader : public FsReader {
  public:
    // Read by readFile and writeOnSave: FailAfterPartialWrite writes one byte then fails, Throw
    // throws before writing, Damaged writes the first half and reports Damaged, Skip makes
    // writeOnSave return false.
    enum class Fault { None, FailAfterPartialWrite, Throw, Damaged, Skip };
    struct Node {
        std::string name;
        NodeKind kind = NodeKind::File;
        bool deleted = false;
        std::vector<std::uint8_t> data;
        std::vector<NodeId> kids;
        Fault fault = Fault::None;
    };

    // The root: an unnamed folder at index 0, which rootNode returns.
    FakeReader() { nodes.push_back(Node{"", NodeKind::Folder, false, {}, {}, Fault::None}); }

    // Ids follow creation order because each node is appended. The new id goes last in the
    // parent's `kids`, and children() reports that order. The parent must already exist.
    NodeId add(NodeId parent, const std::string& name, NodeKind kind, const std::string& data = {},
               bool deleted = false) {
        Node n;
        n.name = name;
        n.kind = kind;
        n.deleted = deleted;
        n.data.assign(data.begin(), data.end());
        nodes.push_back(std::move(n));
        NodeId id = NodeId(nodes.size() - 1);
        nodes[std::size_t(parent)].kids.push_back(id);
        return id;
    }
    NodeId folder(NodeId parent, const std::string& name) {
        return add(parent, name, NodeKind::Folder);
    }
    // The default data "x" gives a file a size of one byte.
    NodeId file(NodeId parent, const std::string& name, const std::string& data = "x") {
        return add(parent, name, NodeKind::File, data);
    }

    // ---- scan: `scanSteps` polls, with `onStep(i)` called before each ----
    bool scan(const ScanOptions& options, ScanObserver& observer, ScanControl& control) override {
        beginScan(options);
        // beginScan runs even for a failing scan. A failing scan sets `failure` and returns false
        // before the observer hears anything.
        if (failScan) {
            failure = "Selected Drive is not in Fat32 Format";
            return false;
        }
        // Positions reported are 0 to scanSteps-1 against a range of 0 to scanSteps.
        observer.setRange(0, scanSteps);
        for (int i = 0; i < scanSteps; ++i) {
            // onStep runs before poll, so a stop requested inside onStep(i) breaks before step i
            // counts. For example, a stop in onStep(2) leaves stepsDone at 2 and the last position
            // at 1.
            if (onStep) onStep(i);
            if (control.poll()) break;
            stepsDone = i + 1;
            observer.setPosition(i);
        }
        // A stopped scan still returns true.
        return true;
    }
    bool failScan = false;
    int scanSteps = 0;
    // Atomic so another thread can read it while scan runs.
    std::atomic<int> stepsDone{0};
    std::function<void(int)> onStep;

    NodeId rootNode() const override { return 0; }
    void children(NodeId node, std::vector<NodeId>& out) const override {
        const auto& k = nodes.at(std::size_t(node)).kids;
        out.insert(out.end(), k.begin(), k.end());
    }
    NodeInfo info(NodeId node) const override {
        const Node& n = nodes.at(std::size_t(node));
        return NodeInfo{n.name, n.kind, n.deleted, n.data.size()};
    }
    // Texts are built from the id, so node 5 gives "c5", "a5" and "m5". The attribute text is
    // always "-A", which lets tests predict every row.
    EntryTexts formatEntryTimes(NodeId node) const override {
        const std::string n = std::to_string(node);
        return {std::string("c").append(n), std::string("a").append(n), std::string("m").append(n),
                "-A"};
    }
    FileTimes fileTimes(NodeId node) const override {
        auto it = times.find(node);
        // A node with no entry in `times` gets default-constructed FileTimes.
        return it == times.end() ? FileTimes{} : it->second;
    }
    std::map<NodeId, FileTimes> times;

    SaveResult readFile(NodeId node, ByteSink& sink) override {
        const Node& n = nodes.at(std::size_t(node));
        // Throws before touching the sink, so nothing is written for this node.
        if (n.fault == Fault::Throw) throw std::runtime_error("Disk full while accessing file.");
        const auto* p = reinterpret_cast<const std::uint8_t*>(n.data.data());
        if (n.fault == Fault::FailAfterPartialWrite) {
            // One byte reaches the sink before the failure, so the caller has to clean up a
            // partial output.
            sink.write(p, 1);
            return {SaveResult::Status::Failed, 0, "read error at sector 7"};
        }
        // Damaged sends half the data: "12345678" writes "1234" and reports length 4.
        std::size_t len = n.fault == Fault::Damaged ? n.data.size() / 2 : n.data.size();
        // A sink failure is reported as Failed, with the sink's error text appended.
        if (!sink.write(p, len))
            return {SaveResult::Status::Failed, 0, "write failed: " + sink.error};
        if (n.fault == Fault::Damaged)
            return {SaveResult::Status::Damaged, len, "runs beyond the volume"};
        // Only Skip reaches here: all its bytes were written, yet it reports a generic failure.
        if (n.fault != Fault::None) return {SaveResult::Status::Failed, 0, "fault"};
        return {SaveResult::Status::Ok, len, {}};
    }
    // The condition a test gives a node; the reader surface's default otherwise.
    Condition condition(NodeId node, std::string* why) override {
        auto it = conditions.find(node);
        if (it == conditions.end()) return FsReader::condition(node, why);
        // The reason text is "told: " plus the condition's name, which tests compare with, for
        // example, "told: no data".
        if (why) *why = std::string("told: ") + conditionName(it->second);
        return it->second;
    }
    std::map<NodeId, Condition> conditions;
    bool writeOnSave(NodeId node) const override {
        // Only Skip nodes return false.
        return nodes.at(std::size_t(node)).fault != Fault::Skip;
    }
    bool descendOnSave(NodeId node) const override {
        // A folder named "." is treated as not to be entered; no other name test is made.
        return nodes.at(std::size_t(node)).name != ".";
    }

    RecycleLayout recycleLayout() const override { return layout; }
    void renameNode(NodeId node, const std::string& name) override {
        nodes.at(std::size_t(node)).name = name;
    }
    RecycleLayout layout = RecycleLayout::None;

    // Public so tests can add cycles, set faults or reserve space directly.
    std::vector<Node> nodes;
};

// Records what a worker reports (thread-safe).
class RecordingObserver : public ScanObserver {
  public:
    // Each setter takes `m`, because a walk may report from worker threads while the test reads.
    void setRange(std::int64_t lo, std::int64_t hi) override {
        std::lock_guard<std::mutex> l(m);
        rangeLow = lo;
        rangeHigh = hi;
    }
    void setPosition(std::int64_t p) override {
        std::lock_guard<std::mutex> l(m);
        position = p;
    }
    void setStatus(const std::string& t) override {
        std::lock_guard<std::mutex> l(m);
        statuses.push_back(t);
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while a writer
    // appends.
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> l(m);
        return statuses;
    }
    std::mutex m;
    // -1 marks a value that was never reported.
    std::int64_t rangeLow = -1, rangeHigh = -1, position = -1;
    std::vector<std::string> statuses;
};

}  // namespace mudlark::test
