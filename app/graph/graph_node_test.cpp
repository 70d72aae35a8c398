/*
 * Exercises the graph records and their property maps in two halves. The first half builds nodes
 * and edges from JSON literals and checks which keys are reserved, which exceptions a bad record
 * raises, what equality compares, and how a front event becomes a node. The second half holds
 * property maps as undecoded text, or as another map less a key, and uses isDecoded() before and
 * after a read to tell which calls trigger the build. The concurrent tests hold their threads at a
 * countdown so that first reads of the same maps overlap, then check the results after joining.
 */
#include "graph/graph_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "graph/json_value.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;

// The flag is checked along both paths: the free function looks the key up in the JSON, while the
// records answer from the flag that the PropertyMap constructor stored when it took the map. The
// text "true" and the number 1 do not count, because the value must be a JSON boolean as well as
// true.
TEST(GraphNodeTest, OnlyTheBooleanTrueTombstones) {
    const struct {
        const char* props;
        bool tombstoned;
    } cases[] = {
        {R"({"__tombstone":true})", true},  {R"({"__tombstone":"true"})", false},
        {R"({"__tombstone":1})", false},    {R"({"__tombstone":false})", false},
        {R"({"__tombstone":null})", false}, {R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(isTombstonedProps(J(c.props)), c.tombstoned);
        EXPECT_EQ(GraphNode("n", NodeType::Member, J(c.props)).isTombstoned(), c.tombstoned);
        EXPECT_EQ(GraphEdge("e", "a", "b", EdgeType::HasMember, J(c.props)).isTombstoned(),
                  c.tombstoned);
    }
}

TEST(GraphNodeTest, UserFieldsAreEverythingButTheReservedKeys) {
    // Near misses of the reserved names: "__hlcx" and "__conflict" lack the dot that ends the
    // prefix, "_hlc.name" has one underscore too few, and "__vvv" is not exactly "__vv". The empty
    // key is shorter than each prefix, so the prefix comparison must cope with that and still call
    // it a user field.
    for (const char* key : {"name", "__hlcx", "_hlc.name", "__conflict", "__vvv", ""}) {
        EXPECT_TRUE(isUserField(key)) << key;
    }
    // "__hlc." with nothing after the dot is reserved too, since only the prefix is compared.
    for (const char* key :
         {"__tombstone", "__vv", "__hlc.name", "__hlc.node", "__hlc.", "__conflict.name"}) {
        EXPECT_FALSE(isUserField(key)) << key;
    }
}

// What fromJson should do with a record: a wrong shape raises GraphTypeError, while a well-formed
// text that names no enum member raises ArgumentError.
enum class Outcome { Ok, TypeError, ArgumentError };

struct FromJsonCase {
    const char* name;
    const char* json;
    Outcome outcome;
    // The expected number of properties, looked at only when the outcome is Ok.
    size_t properties;
};

// Null and missing "properties" both read as the empty map, but an empty list is refused although
// it holds nothing either. Type names are case-sensitive, so "Member" is as unknown as "alter".
TEST(GraphNodeTest, FromJsonTable) {
    const FromJsonCase cases[] = {
        {"full", R"({"id":"m1","type":"member","properties":{"name":"A"}})", Outcome::Ok, 1},
        {"null properties", R"({"id":"m1","type":"member","properties":null})", Outcome::Ok, 0},
        {"missing properties", R"({"id":"m1","type":"member"})", Outcome::Ok, 0},
        {"list properties", R"({"id":"m1","type":"member","properties":[]})", Outcome::TypeError,
         0},
        {"capital M", R"({"id":"m1","type":"Member"})", Outcome::ArgumentError, 0},
        {"unknown type", R"({"id":"m1","type":"alter"})", Outcome::ArgumentError, 0},
        {"numeric id", R"({"id":1,"type":"member"})", Outcome::TypeError, 0},
        {"missing id", R"({"type":"member"})", Outcome::TypeError, 0},
        {"missing type", R"({"id":"m1"})", Outcome::TypeError, 0},
        {"not a map", R"([1])", Outcome::TypeError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.outcome) {
            case Outcome::Ok: {
                const GraphNode n = GraphNode::fromJson(J(c.json));
                EXPECT_EQ(n.id, "m1");
                EXPECT_EQ(n.type, NodeType::Member);
                EXPECT_EQ(n.properties.size(), c.properties);
                break;
            }
            case Outcome::TypeError:
                // The cast to void drops the result on purpose, because fromJson is marked
                // nodiscard.
                EXPECT_THROW((void)GraphNode::fromJson(J(c.json)), GraphTypeError);
                break;
            case Outcome::ArgumentError:
                EXPECT_THROW((void)GraphNode::fromJson(J(c.json)), ArgumentError);
                break;
        }
    }
}

// Each end has to be present and be text: a missing "to" and the number 2 fail alike with
// GraphTypeError. Whether the ends name existing nodes is not looked at, so "a" and "b" need no
// nodes here.
TEST(GraphNodeTest, EdgeFromJsonRequiresTextEnds) {
    EXPECT_THROW((void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","type":"hasMember"})")),
                 GraphTypeError);
    EXPECT_THROW((void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":2,"type":"hasMember"})")),
                 GraphTypeError);
    EXPECT_THROW(
        (void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":"b","type":"HasMember"})")),
        ArgumentError);
    const GraphEdge e =
        GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":"b","type":"splitFrom"})"));
    EXPECT_EQ(e.type, EdgeType::SplitFrom);
    EXPECT_TRUE(e.properties.empty());
}

TEST(GraphNodeTest, ToJsonRoundTripKeepsKeyOrderAndValues) {
    // "z" stands before "a" so that a map which sorts its keys would fail the comparison. The
    // value of "big" is 2^53 + 1, which a double cannot hold: read through one it would come back
    // as 9007199254740992.
    const GraphNode n("m1", NodeType::PrivacyBucket,
                      J(R"({"z":1,"a":2.5,"big":9007199254740993})"));
    const Json json = n.toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"id":"m1","type":"privacyBucket","properties":{"z":1,"a":2.5,"big":9007199254740993}})");
    const GraphNode back = GraphNode::fromJson(json);
    EXPECT_EQ(back, n);
    // Node equality covers only id and type, so the line above would pass with any properties; the
    // dumps compare the values and their key order.
    EXPECT_EQ(back.properties.json().dump(), n.properties.json().dump());

    const GraphEdge e("e1", "a", "b", EdgeType::InGroup, J(R"({"k":[1,"x"]})"));
    EXPECT_EQ(e.toJson().dump(),
              R"({"id":"e1","from":"a","to":"b","type":"inGroup","properties":{"k":[1,"x"]}})");
    const GraphEdge eb = GraphEdge::fromJson(e.toJson());
    EXPECT_EQ(eb.from, "a");
    EXPECT_EQ(eb.properties.json(), e.properties.json());
}

// Records with equal keys but different contents must compare equal: the two members differ in
// "x", and the two edges named "e" differ in both ends and in type.
TEST(GraphNodeTest, EqualityIsByIdAndTypeForNodesAndByIdForEdges) {
    EXPECT_EQ(GraphNode("a", NodeType::Member, J(R"({"x":1})")),
              GraphNode("a", NodeType::Member, J(R"({"x":2})")));
    EXPECT_NE(GraphNode("a", NodeType::Member), GraphNode("a", NodeType::Tag));
    EXPECT_EQ(GraphEdge("e", "a", "b", EdgeType::HasMember),
              GraphEdge("e", "c", "d", EdgeType::ChildOf));
    EXPECT_NE(GraphEdge("e", "a", "b", EdgeType::HasMember),
              GraphEdge("f", "a", "b", EdgeType::HasMember));
}

TEST(GraphNodeTest, TextFormsAndKindOrder) {
    EXPECT_EQ(GraphNode("m1", NodeType::Member).toString(), "GraphNode(NodeType.member, m1)");
    EXPECT_EQ(GraphEdge("e", "s", "m", EdgeType::HasMember).toString(),
              "GraphEdge(EdgeType.hasMember, s \u2192 m)");
    // Pins the numeric positions of two enumerators, so that inserting or reordering members ahead
    // of them is noticed.
    EXPECT_EQ(static_cast<int>(NodeType::PrivacyBucket), 17);
    EXPECT_EQ(static_cast<int>(EdgeType::SplitFrom), 14);
    EXPECT_EQ(nodeTypeName(NodeType::AmpersandSwitchAtom), "ampersandSwitchAtom");
    // Walks each index below the count, so a name that is missing from the lookup or used for two
    // members fails here: the lookup can give back only one of the two.
    for (size_t i = 0; i < kNodeTypeCount; ++i) {
        const auto t = static_cast<NodeType>(i);
        EXPECT_EQ(nodeTypeFromName(nodeTypeName(t)), t);
    }
    for (size_t i = 0; i < kEdgeTypeCount; ++i) {
        const auto t = static_cast<EdgeType>(i);
        EXPECT_EQ(edgeTypeFromName(edgeTypeName(t)), t);
    }
}

TEST(GraphNodeTest, WithDataSharesTheGivenMap) {
    const GraphNode n("m1", NodeType::Member);
    const PropertyMap props(J(R"({"a":1})"));
    const GraphNode m = n.withData(props);
    // sameMap compares the pointers to the stored map, so this fails if withData makes an equal
    // copy instead of sharing.
    EXPECT_TRUE(m.properties.sameMap(props));
    EXPECT_EQ(m.id, "m1");
}

struct FrontEventNodeCase {
    const char* name;
    FrontEvent event;
    const char* expected;
};

TEST(FrontEventToNodeTest, Table) {
    using std::chrono::microseconds;
    // The base event; the others are copied from it, so each differs only in the fields assigned
    // after the copy.
    FrontEvent one;
    one.id = "fe1";
    one.memberIds = {"m1"};
    one.start = instantFromEpochMs(1000);
    one.isLive = true;
    FrontEvent two = one;
    two.memberIds = {"m2", "m1"};
    two.end = instantFromEpochMs(2000);
    two.isLive = false;
    two.customStatus = "tired";
    two.customFrontId = "cf";
    two.sourceAtomIds = {"tb_atom_fe1"};
    FrontEvent beforeEpoch = one;
    // One microsecond before the epoch must give startTime -1, not 0: the conversion to
    // milliseconds rounds down, whereas a plain integer division of -1 by 1000 would cut towards
    // zero.
    beforeEpoch.start = Instant(microseconds(-1));
    FrontEvent noAtoms = one;
    noAtoms.sourceAtomIds = {};

    // The expected texts also fix which keys appear. An open end is written as null, while
    // "isCoFront", "customStatus", "customFrontId" and "sourceAtomIds" are left out of the events
    // that have nothing to say for them.
    const FrontEventNodeCase cases[] = {
        {"one live member", one,
         R"({"memberIds":["m1"],"startTime":1000,"endTime":null,"isLive":true})"},
        {"co-front with everything", two,
         R"({"memberIds":["m2","m1"],"startTime":1000,"endTime":2000,"isLive":false,"isCoFront":true,"customStatus":"tired","customFrontId":"cf","sourceAtomIds":["tb_atom_fe1"]})"},
        {"one microsecond before the epoch", beforeEpoch,
         R"({"memberIds":["m1"],"startTime":-1,"endTime":null,"isLive":true})"},
        {"no source atoms", noAtoms,
         R"({"memberIds":["m1"],"startTime":1000,"endTime":null,"isLive":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphNode n = frontEventToNode(c.event);
        EXPECT_EQ(n.type, NodeType::FrontEvent);
        EXPECT_EQ(n.id, c.event.id);
        // Passing the expected text through J and dump evens out its spacing but keeps its key
        // order, so the order is compared as well.
        EXPECT_EQ(n.properties.json().dump(), J(c.expected).dump());
    }
}

// Maps held as text: each decodes to the map the full parse gives, keys in the written order,
// and answers every read as that map does.
TEST(PropertyMapTest, AMapFromTextReadsAsTheParsedMap) {
    // The escapes sit in raw strings, so the JSON parser sees them undecoded and has to join the
    // surrogate pair itself. The repeated key must be resolved as the full parse resolves it, and
    // the blanks around the last map belong to its range.
    const struct {
        const char* map;
        bool tombstoned;
    } cases[] = {
        {R"({})", false},
        {R"({"name":"Ann","__hlc.name":"s","age":3})", false},
        {R"({"z":1,"a":{"y":[1,2,{"b":null}],"x":"\u00e9\ud83d\ude00"},"m":-0.25})", false},
        {R"({"__tombstone":true,"name":"gone"})", true},
        {R"({"k":1,"k":2})", false},
        {" { \"sp\" : [ ] } ", false},
    };
    for (const auto& c : cases) {
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.map) + (shared ? " (shared text)" : ""));
            // Puts the map inside a longer text, at offset 23, so that a decode which ignored the
            // offset or the length would read the outer record or run into its closing brace.
            const std::string prefix = R"({"id":"n","properties":)";
            const std::string text = prefix + c.map + "}";
            const size_t length = std::string_view(c.map).size();
            const PropertyMap lazy =
                shared ? PropertyMap::fromSharedText(std::make_shared<const std::string>(text),
                                                     prefix.size(), length, c.tombstoned)
                       : PropertyMap::fromText(text, prefix.size(), length, c.tombstoned);
            const PropertyMap eager(Json::parse(c.map));
            // Checked before any read; json() below is the first call that decodes. The calls
            // after it then answer from the built map.
            EXPECT_FALSE(lazy.isDecoded());
            EXPECT_EQ(lazy.isTombstoned(), eager.isTombstoned());
            EXPECT_FALSE(lazy.isDecoded()) << "the tombstone flag needs no decoding";

            EXPECT_TRUE(deepEquals(lazy.json(), eager.json()));
            EXPECT_TRUE(lazy.isDecoded());
            EXPECT_EQ(lazy.json().dump(), eager.json().dump()) << "key order kept";
            EXPECT_EQ(lazy.size(), eager.size());
            EXPECT_EQ(lazy.empty(), eager.empty());
            EXPECT_EQ(lazy.copy(), eager.copy());
            for (const auto& [key, value] : eager.json().items()) {
                ASSERT_NE(lazy.find(key), nullptr);
                EXPECT_TRUE(deepEquals(*lazy.find(key), value));
                EXPECT_TRUE(lazy.contains(key));
            }
            EXPECT_EQ(lazy.find("missing"), nullptr);
            EXPECT_TRUE(lazy.at("missing").is_null());
        }
    }
}

// Maps of one shared text each read their own part; the text goes once all have been read.
TEST(PropertyMapTest, MapsOfASharedTextLetItGoOnceAllAreRead) {
    // Three maps back to back with nothing between them: 7 characters from 0, 9 from 7 and 2 from
    // 16, 18 in all. An offset that is off by one would not parse.
    auto block = std::make_shared<const std::string>(R"({"a":1}{"b":[2]}{})");
    const std::weak_ptr<const std::string> watch = block;
    const PropertyMap first = PropertyMap::fromSharedText(block, 0, 7, false);
    const PropertyMap second = PropertyMap::fromSharedText(block, 7, 9, false);
    // Moving the pointer in gives up the test's own hold on the text. From here only the three
    // maps keep it alive, so the weak pointer tells when the last of them has dropped it.
    const PropertyMap third = PropertyMap::fromSharedText(std::move(block), 16, 2, false);
    EXPECT_EQ(second.json(), Json::parse(R"({"b":[2]})"));
    EXPECT_EQ(first.json(), Json::parse(R"({"a":1})"));
    EXPECT_FALSE(watch.expired()) << "the third map still needs it";
    EXPECT_TRUE(third.json().empty());
    EXPECT_TRUE(watch.expired());
}

// A copy holds the same pointer to the shared state, so a read through one copy shows as decoded
// in the other and both give the same Json object. Two maps made separately from equal texts stay
// distinct.
TEST(PropertyMapTest, CopiesOfAMapFromTextShareOneDecoding) {
    const PropertyMap lazy = PropertyMap::fromText(R"({"a":1})", 0, 7, false);
    const PropertyMap copy = lazy;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.sameMap(lazy));
    EXPECT_FALSE(copy.isDecoded());
    const Json& first = lazy.json();
    EXPECT_TRUE(copy.isDecoded());
    EXPECT_EQ(&copy.json(), &first);
    EXPECT_FALSE(PropertyMap::fromText(R"({"a":1})", 0, 7, false).sameMap(lazy));
}

// The flag is the one handed to fromText, stored beside the text, so asking a record for it
// neither parses nor checks the text.
TEST(PropertyMapTest, RecordsTellTombstonesOfMapsFromTextWithoutDecoding) {
    const GraphNode node("n", NodeType::Member,
                         PropertyMap::fromText(R"({"__tombstone":true})", 0, 20, true));
    const GraphEdge edge("e", "a", "b", EdgeType::HasMember,
                         PropertyMap::fromText(R"({"x":0})", 0, 7, false));
    EXPECT_TRUE(node.isTombstoned());
    EXPECT_FALSE(edge.isTombstoned());
    EXPECT_FALSE(node.properties.isDecoded());
    EXPECT_FALSE(edge.properties.isDecoded());
}

// Six threads read every map at once, each starting with a find of `key` (which every map holds),
// half of them walking the maps backwards so that first reads collide both ways. Gives, per
// thread, the address of each map's JSON as that thread saw it.
std::vector<std::vector<const Json*>> readFromThreads(const std::vector<PropertyMap>& maps,
                                                      std::string_view key) {
    constexpr size_t kThreads = 6;
    const size_t n = maps.size();
    // Every row gets its full size up front and each thread writes only its own row, so the
    // threads need no lock for the results.
    std::vector<std::vector<const Json*>> seen(kThreads, std::vector<const Json*>(n));
    std::atomic<size_t> waiting{kThreads};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. The other captures are
        // references, which stay valid because the threads are joined before this function
        // returns.
        threads.emplace_back([&, t] {
            // Each thread counts itself in and spins until the count reaches zero, so none starts
            // before all are running. Without this the first thread could decode every map before
            // the last one began.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (size_t k = 0; k < n; ++k) {
                // With 200 maps, thread 0 goes from 0 to 199 and thread 1 from 199 to 0, so they
                // meet near the middle, while threads going the same way collide from the first
                // map on.
                const size_t i = t % 2 == 0 ? k : n - 1 - k;
                EXPECT_NE(maps[i].find(key), nullptr);
                // json() gives a reference into the shared state, so the address remains valid
                // after the thread ends for as long as `maps` keeps the map.
                seen[t][i] = &maps[i].json();
            }
        });
    }
    for (auto& th : threads) th.join();
    return seen;
}

// Several threads read the same undecoded maps at once (as the UI thread and a background
// encoder do): every reader sees the one decoded map.
TEST(PropertyMapTest, ConcurrentFirstReadsDecodeOnce) {
    constexpr size_t kMaps = 200;
    std::vector<PropertyMap> maps;
    std::vector<std::string> texts;
    // Half the maps hold their own text, half share one block of texts.
    auto block = std::make_shared<std::string>();
    for (size_t i = 0; i < kMaps; ++i) {
        texts.push_back(R"({"i":)" + std::to_string(i) + R"(,"name":"member )" + std::to_string(i) +
                        R"(","l":[1,2,3]})");
        if (i % 2 == 0) {
            maps.push_back(PropertyMap::fromText(texts.back(), 0, texts.back().size(), false));
        } else {
            // The offset is the block's size before this text is appended, so the order of these
            // two statements matters. Map 1 has 37 characters from 0, and map 3 starts at 37.
            // Appending may move the characters, which does no harm: a map keeps the string and an
            // offset, not a view, and none is read until the block is complete.
            maps.push_back(
                PropertyMap::fromSharedText(block, block->size(), texts.back().size(), false));
            *block += texts.back();
        }
    }
    const std::weak_ptr<std::string> watch = block;
    // Leaves the maps as the block's only owners, so that it must be gone once the reads below
    // have decoded the last map sharing it.
    block.reset();
    const auto seen = readFromThreads(maps, "name");
    EXPECT_TRUE(watch.expired());
    for (size_t i = 0; i < kMaps; ++i) {
        for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
        EXPECT_TRUE(deepEquals(maps[i].json(), Json::parse(texts[i])));
    }
}

// A text that does not parse (a load checks for that, so this is a fault elsewhere) throws for
// every reader, also for readers that waited on another thread's try, and leaves the map unread:
// no reader waits for ever on a build that failed.
TEST(PropertyMapTest, AFailedFirstReadThrowsForEveryReaderAndStaysUnread) {
    // The thread that claims a build and fails clears the claim and wakes the waiters. Each of
    // them then finds the map neither decoded nor being built, claims it in turn and throws from
    // its own parse.
    constexpr size_t kMaps = 64;
    constexpr size_t kThreads = 6;
    // Ends after the comma with the map still open, so the parse fails.
    const std::string bad = R"({"name":"m",)";
    std::vector<PropertyMap> maps;
    for (size_t i = 0; i < kMaps; ++i)
        maps.push_back(PropertyMap::fromText(bad, 0, bad.size(), false));
    std::atomic<size_t> waiting{kThreads};
    std::atomic<size_t> thrown{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (const PropertyMap& map : maps) {
                try {
                    (void)map.json();
                } catch (const std::exception&) {
                    // Caught inside the thread, because an exception that leaves a thread's
                    // function ends the program.
                    ++thrown;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each thread reads each map once and must get its own exception: 64 maps times 6 threads
    // makes 384. A reader left waiting would show as a hang in the joins above.
    EXPECT_EQ(thrown.load(), kMaps * kThreads);
    for (const PropertyMap& map : maps) {
        EXPECT_FALSE(map.isDecoded());
        std::string text;
        // The text must survive the failed tries whole, since a later read parses it again. The
        // callback copies it, as the view is good only during the call.
        EXPECT_TRUE(map.readUndecodedText([&text](std::string_view t) { text = t; }));
        EXPECT_EQ(text, bad);
    }
}

// Readers of the unread text and readers that decode, on several threads at once: each text read
// is the map's whole text, and every map ends decoded as its text says.
TEST(PropertyMapTest, TextReadsBesideFirstDecodesSeeTheWholeText) {
    constexpr size_t kMaps = 400;
    constexpr size_t kThreads = 6;
    std::vector<std::string> texts;
    std::vector<PropertyMap> maps;
    auto block = std::make_shared<std::string>();
    for (size_t i = 0; i < kMaps; ++i) {
        // The run of x's grows from 0 to 49 and starts over, so neighbouring texts differ in
        // length and a wrong range in the shared block would show as a wrong text.
        texts.push_back(R"({"i":)" + std::to_string(i) + R"(,"name":"member )" +
                        std::string(i % 50, 'x') + R"("})");
        if (i % 2 == 0) {
            maps.push_back(PropertyMap::fromText(texts.back(), 0, texts.back().size(), false));
        } else {
            maps.push_back(
                PropertyMap::fromSharedText(block, block->size(), texts.back().size(), false));
            *block += texts.back();
        }
    }
    block.reset();
    std::atomic<size_t> waiting{kThreads};
    std::atomic<size_t> wrongTexts{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (size_t k = 0; k < kMaps; ++k) {
                const size_t i = t % 2 == 0 ? k : kMaps - 1 - k;
                // Threads 0 and 1 decode, one from each end, while the other four only ask for the
                // text, two in each direction. Text reads therefore fall before, during and after
                // a map's decode.
                if (t < 2) {
                    (void)maps[i].json();
                    continue;
                }
                std::string text;
                // A false result is no error: the map was decoded first and its text is gone. The
                // callback only copies, because for a map with its own text it runs under the
                // decode lock, and reading a PropertyMap there could try to take the same lock
                // again. The comparison waits until the call has returned.
                if (maps[i].readUndecodedText([&text](std::string_view v) { text = v; }) &&
                    text != texts[i]) {
                    ++wrongTexts;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrongTexts.load(), 0U);
    for (size_t i = 0; i < kMaps; ++i) {
        // Holds for every map because threads 0 and 1 each went through the whole list before they
        // were joined.
        EXPECT_TRUE(maps[i].isDecoded());
        EXPECT_TRUE(deepEquals(maps[i].json(), Json::parse(texts[i])));
    }
}

// A map less one key equals the copy that leaves the key out, whatever the base is held as.
TEST(PropertyMapTest, MapLessOneKeyEqualsTheCopyWithoutIt) {
    struct Case {
        const char* map;
        std::string_view key;
        const char* expected;
        bool tombstoned;
    };
    // The key is taken from the middle, the front and the end, since the copy is made in two runs
    // around it. Leaving out "__tombstone" clears the flag, while leaving out "x" keeps it.
    const Case cases[] = {
        {R"({"a":1,"__hlc.__type":"t","b":[2]})", "__hlc.__type", R"({"a":1,"b":[2]})", false},
        {R"({"__hlc.__type":"t","a":1})", "__hlc.__type", R"({"a":1})", false},
        {R"({"a":1,"__hlc.__type":"t"})", "__hlc.__type", R"({"a":1})", false},
        {R"({"a":1})", "missing", R"({"a":1})", false},
        {R"({})", "a", R"({})", false},
        {R"({"__tombstone":true,"x":1})", "x", R"({"__tombstone":true})", true},
        {R"({"__tombstone":true,"x":1})", "__tombstone", R"({"x":1})", false},
        {R"({"k":1,"k":2,"j":3})", "j", R"({"k":2})", false},
    };
    for (const auto& c : cases) {
        for (const bool fromText : {false, true}) {
            SCOPED_TRACE(std::string(c.map) + " less " + std::string(c.key) +
                         (fromText ? " (text)" : ""));
            const std::string text = c.map;
            // fromText takes the flag on trust, so it is worked out here from a separate parse of
            // the same text.
            const bool tombstoned = isTombstonedProps(parseJson(text));
            const PropertyMap base = fromText
                                         ? PropertyMap::fromText(text, 0, text.size(), tombstoned)
                                         : PropertyMap(Json::parse(c.map));
            const PropertyMap less = base.without(c.key);
            EXPECT_EQ(less.isTombstoned(), c.tombstoned);
            // without() looks for the key only in a map that is already built; for one held as
            // text it just notes the key, so that asking does not force a decode.
            EXPECT_EQ(base.isDecoded(), !fromText) << "nothing read yet";
            EXPECT_EQ(less.json().dump(), Json::parse(c.expected).dump()) << "key order kept";
            // The flag was settled when without() was called, before the map existed; this checks
            // it against the map as built.
            EXPECT_EQ(less.isTombstoned(), isTombstonedProps(less.json()));
            // Building the smaller map reads its base first, so by now a base held as text is
            // decoded too.
            EXPECT_TRUE(base.isDecoded());
            EXPECT_EQ(base.json().dump(), Json::parse(c.map).dump()) << "the base is unchanged";
        }
    }
}

TEST(PropertyMapTest, MapLessAMissingKeyOfABuiltMapIsTheMapItself) {
    const PropertyMap base(Json::parse(R"({"a":1})"));
    EXPECT_TRUE(base.without("b").sameMap(base));
    EXPECT_FALSE(base.without("a").sameMap(base));
    // Only the lookup of the key happens at once; the copy waits for the first read even though
    // the base is already built.
    EXPECT_FALSE(base.without("a").isDecoded());
}

// Maps less a key, and maps less a key of those, read from several threads at once: each is built
// once, and a base still unread is built on the way.
TEST(PropertyMapTest, ConcurrentFirstReadsOfMapsLessAKeyBuildOnce) {
    constexpr size_t kMaps = 200;
    std::vector<std::string> texts;
    std::vector<PropertyMap> maps;
    for (size_t i = 0; i < kMaps; ++i) {
        texts.push_back(R"({"i":)" + std::to_string(i) + R"(,"drop":1,"also":2,"name":"m"})");
        // `base` goes out of scope with each round, but the map made from it holds its shared
        // state and keeps it alive until it has been built.
        const PropertyMap base = PropertyMap::fromText(texts.back(), 0, texts.back().size(), false);
        // Odd maps form a chain of two: reading the outer one builds the inner one, which in turn
        // parses the text. The locks come from a small pool, so links of a chain can share one,
        // and the build works only because no lock is held while the base is read.
        maps.push_back(i % 2 == 0 ? base.without("drop") : base.without("drop").without("also"));
    }
    const auto seen = readFromThreads(maps, "name");
    for (size_t i = 0; i < kMaps; ++i) {
        for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
        const Json& m = maps[i].json();
        EXPECT_EQ(m.find("drop"), m.end());
        // Only the odd maps had "also" left out; the even ones must still have it.
        EXPECT_EQ(m.contains("also"), i % 2 == 0);
        EXPECT_EQ(m.at("i"), static_cast<int>(i));
    }
}

}  // namespace
}  // namespace tambrel::graph
