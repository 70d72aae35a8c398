/*
 * Checks how a member's picture is chosen, framed and drawn, and how member rows show and open a
 * member. The first tests call the decision functions directly with hand-built members and
 * records. The widget tests then run a real MemberAvatar against an image store in a temporary
 * directory and, where a download should succeed, an HTTP server on the loopback interface. Those
 * avatars find their store through the container set on their host widget, start looking when
 * shown and announce the end with pictureResolved, so a test waits for that signal before it asks
 * what is shown. The row tests need no store: they click a row under a router host or inspect its
 * labels.
 */
#include "images/ui/member_avatar.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <memory>

#include "core/log.h"
#include "core/ui/container_lookup.h"
#include "devmode/synth/catalogue.h"
#include "images/image_store_providers.h"
#include "images/ui/tag_member_row.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_look.h"
#include "testing/run_task.h"
#include "widgets/navigation.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::runTask;

// Fields other than the id and name keep their defaults, so a test sets just what its decision
// depends on.
graph::Member member(std::string id, std::string name) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

// A solid colour survives both lossless PNG coding and scaling, so a test can sample one pixel of
// the decoded picture and compare it exactly with the colour it asked for.
std::string pngBytes(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// The record meets the conditions of storedAvatarOf for its owner: avatar role, primary, matching
// owner id. Tests break one condition at a time to get records that must be passed over.
ImageAsset avatarRecord(std::string id, std::string owner) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = std::move(owner);
    a.role = ImageRole::Avatar;
    a.format = ImageFormat::Png;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1);
    a.isPrimary = true;
    return a;
}

// Answers every request with one PNG and counts the requests and their user agents.
class PictureServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back, so tests running side by
    // side do not collide. The server lives in the test's own event loop and answers only while
    // that loop runs, for example during a signal spy's wait.
    explicit PictureServer(std::string body) : m_body(std::move(body)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request can arrive in several pieces. Each connection therefore gathers its
                // own text, kept alive by the handler that captures it.
                auto buffer = std::make_shared<std::string>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll().toStdString();
                    // The blank line ends the request headers. Replying before it would count a
                    // request whose User-Agent may not have arrived yet.
                    if (buffer->find("\r\n\r\n") == std::string::npos) return;
                    ++requests;
                    // Overwritten by each request, so it describes the latest one, while the
                    // counter adds up over the server's life.
                    browserAgent = buffer->find("User-Agent: Mozilla/5.0") != std::string::npos;
                    const std::string reply =
                        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                        "Content-Length: " +
                        std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
                    socket->write(reply.data(), qint64(reply.size()));
                    // Closes only after the pending reply has been written, so the picture is not
                    // cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/a.png";
    }
    int requests = 0;
    bool browserAgent = false;

private:
    QTcpServer m_server;
    std::string m_body;
};

// ---- Decisions ----

TEST(AvatarFrame, RingAndGlowFollowEmphasisAndOverrides) {
    shell::ThemeLook look;
    look.live = 0xFF00FF00;
    graph::Member m = member("m", "Ada");
    m.color = 0xFF112233;
    m.hasColor = true;
    // Plain: a wide ring in the member's tint with the stronger glow; accent: a fine ring in the
    // look's colour with the softer one.
    EXPECT_EQ(avatarFrame(m, false, {}, {}, look), (AvatarFrame{0xFF112233, 2.5, 0.45, 12}));
    EXPECT_EQ(avatarFrame(m, true, {}, {}, look), (AvatarFrame{0xFF00FF00, 1.8, 0.25, 8}));
    // The overrides replace width and colour alone: the glow stays at the emphasised 0.25 and 8,
    // not the plain 0.45 and 12.
    EXPECT_EQ(avatarFrame(m, true, 4.0, 0xFFABCDEF, look), (AvatarFrame{0xFFABCDEF, 4.0, 0.25, 8}));
}

TEST(AvatarFrame, WithoutAColourOfItsOwnTheFirstTagsColourRings) {
    graph::Member m = member("m", "Ada");
    m.color = 0xFF999999;
    graph::TagRecord tag;
    tag.color = 0xFFFF0000;
    // With hasColor unset the stored 0xFF999999 yields to the tag's red; setting the flag reverses
    // that. Once the tags are gone too, the stored value returns as the last resort, even though
    // the flag is off.
    m.tags = {tag};
    EXPECT_EQ(avatarDisplayColor(m), 0xFFFF0000u);
    m.hasColor = true;
    EXPECT_EQ(avatarDisplayColor(m), 0xFF999999u);
    m.hasColor = false;
    m.tags.clear();
    EXPECT_EQ(avatarDisplayColor(m), 0xFF999999u);
}

// The glow a view paints for its avatars: the ring colour at the glow's opacity over the disc,
// fading out past its edge, nothing in the corners of its picture.
TEST(AvatarGlow, FadesFromTheDiscOutwardsInTheRingColour) {
    // Both states are tried because they differ in blur and opacity, and so in margin: a blur of
    // 12 at 0.45 when plain, 8 at 0.25 when emphasised.
    for (const bool emphasised : {false, true}) {
        SCOPED_TRACE(emphasised);
        const AvatarFrame frame =
            avatarFrame(graph::Member{}, emphasised, 2.0, 0xFF3366CC, shell::defaultThemeLook());
        const int margin = avatarGlowMargin(frame);
        // A margin smaller than the blur could cut the glow off at the edge of its picture.
        EXPECT_GE(margin, static_cast<int>(frame.glowBlur));
        const QImage glow = avatarGlow(frame, 40);
        ASSERT_EQ(glow.size(), QSize(40 + 2 * margin, 40 + 2 * margin));
        const QColor centre = glow.pixelColor(glow.width() / 2, glow.height() / 2);
        EXPECT_NEAR(centre.alphaF(), frame.glowOpacity, 0.02);
        // Blue 0xCC is 0.8, so 0.75 to 0.85 passes. The translucent pixel holds its colour in few
        // steps, which calls for more room than the opacity check.
        EXPECT_NEAR(centre.blueF(), QColor(0x33, 0x66, 0xCC).blueF(), 0.05);
        // Just past the disc's edge it still glows, less than inside; the corners are clear.
        const int edge = glow.width() / 2 + 20 + static_cast<int>(frame.glowBlur / 4);
        // The sample lies beyond the 20 pixel radius by a quarter of the blur: 3 pixels for a blur
        // of 12, 2 for a blur of 8.
        const double past = glow.pixelColor(edge, glow.height() / 2).alphaF();
        EXPECT_GT(past, 0.0);
        EXPECT_LT(past, centre.alphaF());
        EXPECT_EQ(qAlpha(glow.pixel(0, 0)), 0);
    }
}

// An avatar whose glow its view paints draws none itself, and a new look leaves it so.
TEST(AvatarGlow, AnAvatarThatDropsItsGlowKeepsNoEffect) {
    MemberAvatar avatar(graph::Member{}, 40);
    EXPECT_NE(avatar.graphicsEffect(), nullptr);
    avatar.dropOwnGlow();
    EXPECT_EQ(avatar.graphicsEffect(), nullptr);
    // The effect is already gone when the ring changes and when dropOwnGlow() is called a second
    // time, so both must cope without one, and the avatar still ends with none.
    avatar.setRing(3.0, 0xFF00FF00);
    avatar.dropOwnGlow();
    EXPECT_EQ(avatar.graphicsEffect(), nullptr);
}

TEST(AvatarSources, StoredUnlessAProfileUrlThenRemoteThenFallback) {
    const auto stored = std::optional<ImageAsset>(avatarRecord("p", "m"));
    graph::Member m = member("m", "Ada");
    m.avatarUrl = "https://example.invalid/a.png";
    EXPECT_EQ(firstAvatarSource(m, stored), AvatarSource::Stored);
    EXPECT_EQ(firstAvatarSource(m, std::nullopt), AvatarSource::Remote);
    // Adding the profile address is the only change, yet the same stored record now loses to the
    // remote picture. Both addresses are set at this point, so the next check also proves that the
    // profile one is preferred.
    m.profileAvatarUrl = "https://example.invalid/p.png";
    EXPECT_EQ(firstAvatarSource(m, stored), AvatarSource::Remote);
    EXPECT_EQ(avatarRemoteUrl(m), std::optional<std::string>("https://example.invalid/p.png"));
    EXPECT_EQ(firstAvatarSource(member("m", "Ada"), std::nullopt), AvatarSource::Fallback);
}

TEST(AvatarSources, TheStoredAvatarIsTheFirstPrimaryAvatarOfTheMember) {
    ImageAsset notPrimary = avatarRecord("a", "m");
    notPrimary.isPrimary = false;
    ImageAsset banner = avatarRecord("b", "m");
    banner.role = ImageRole::Banner;
    ImageAsset other = avatarRecord("c", "x");
    // The first three records each fail one condition: not primary, wrong role, wrong owner. Both
    // "d" and "e" qualify, so the order of the vector decides and "d" is the answer.
    const std::vector<ImageAsset> assets{notPrimary, banner, other, avatarRecord("d", "m"),
                                         avatarRecord("e", "m")};
    ASSERT_TRUE(storedAvatarOf(assets, "m").has_value());
    EXPECT_EQ(storedAvatarOf(assets, "m")->id, "d");
    EXPECT_FALSE(storedAvatarOf(assets, "nobody").has_value());
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters, digits or underscores.
struct InitialCase {
    const char* name;
    const char* memberName;
    const char* initial;
};
class Initials : public ::testing::TestWithParam<InitialCase> {};
TEST_P(Initials, FirstCodePointUpperCased) {
    EXPECT_EQ(avatarInitial(GetParam().memberName), QString::fromUtf8(GetParam().initial));
}
// The accented case needs trimming and a letter of more than one UTF-8 byte. The moon takes two
// UTF-16 units, so taking a single QChar would return half a character.
INSTANTIATE_TEST_SUITE_P(Names, Initials,
                         ::testing::Values(InitialCase{"Plain", "ada", "A"},
                                           InitialCase{"Accented", "  éclair", "É"},
                                           InitialCase{"Emoji", "🌙 moon", "🌙"},
                                           InitialCase{"Empty", "", "?"},
                                           InitialCase{"Blank", "   ", "?"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Knows exactly one name, so a test can tell a named character from a generated one without the
// real catalogue. Painting is inherited, as these tests only ask which picture is chosen.
class NamedArt final : public CharacterArt {
public:
    std::optional<std::string> namedCharacterSlugFor(std::string_view name) const override {
        if (name == "Reimu Hakurei") return "reimu";
        return std::nullopt;
    }
};

TEST(AvatarFallback, CharacterArtBeforeTheInitial) {
    const NamedArt art;
    graph::Member m = member("m", "Ada");
    EXPECT_EQ(avatarFallback(m, art), (AvatarFallback{AvatarFallback::Kind::Initial, "A"}));
    m.base = "Reimu Hakurei";
    EXPECT_EQ(avatarFallback(m, art),
              (AvatarFallback{AvatarFallback::Kind::NamedCharacter, "reimu"}));
    // A plush skips the named character although the art knows it. The text shows which path was
    // taken: "reimu" comes from the art, "reimu_hakurei" from turning the base name into a slug.
    m.fumo = true;
    EXPECT_EQ(avatarFallback(m, art),
              (AvatarFallback{AvatarFallback::Kind::GeneratedCharacter, "reimu_hakurei"}));
    m.fumo = false;
    // The art does not know this name, so its slug is used: lower case, the space as an underscore
    // and no trace of the final "!".
    m.base = "Some Body!";
    EXPECT_EQ(avatarFallback(m, art),
              (AvatarFallback{AvatarFallback::Kind::GeneratedCharacter, "some_body"}));
}

TEST(AvatarFallback, DefaultArtKnowsTheCatalogueCharactersWithPlushArt) {
    const CharacterArt art;
    const std::string_view plush = "aster_ashgrove";
    const synth::GameCharacterCard* card = nullptr;
    // The name is looked up by slug rather than spelled out, so the test follows the catalogue's
    // own spelling of it.
    for (const auto& c : synth::gameCharacterCards()) {
        if (synth::slugify(c.name) == plush) card = &c;
    }
    // Must stop the test here, since the card is dereferenced below.
    ASSERT_NE(card, nullptr);
    graph::Member m = member("m", "Ada");
    m.base = std::string(card->name);
    EXPECT_EQ(avatarFallback(m, art),
              (AvatarFallback{AvatarFallback::Kind::NamedCharacter, std::string(plush)}));
    // Names outside the catalogue get the generated figure of their slug, with no leading "_".
    m.base = "  Someone Else!";
    EXPECT_EQ(avatarFallback(m, art),
              (AvatarFallback{AvatarFallback::Kind::GeneratedCharacter, "someone_else"}));
}

TEST(AvatarPixels, SizeTimesRatioTruncated) {
    EXPECT_EQ(avatarPixelSize(40, 1.5), 60);
    // 18 times 1.25 is 22.5, which rounding would turn into 23.
    EXPECT_EQ(avatarPixelSize(18, 1.25), 22);
    // The 8 by 8 source is smaller than the square asked for, so this also shows that small
    // pictures are enlarged to cover it.
    EXPECT_EQ(decodeAvatarPicture(pngBytes(Qt::red), 60).size(), QSize(60, 60));
    EXPECT_TRUE(decodeAvatarPicture("not a picture", 60).isNull());
}

// ---- The widget over a real store and a loopback picture host ----

class MemberAvatarTest : public ::testing::Test {
protected:
    // The initialisers depend on one another: the registry needs the directory's path and the
    // container needs the registry. The container is then tied to the host, where child avatars
    // find it.
    MemberAvatarTest()
        : images(std::make_shared<ImageAssetStoreRegistry>(dir.path())),
          root({imageStoreRegistryProvider.overrideWithValue(images)}) {
        ::tambrel::ui::setContainerOf(&host, &root);
        host.resize(200, 200);
    }
    // Runs before any member is destroyed, so the host drops its link while the container still
    // exists.
    ~MemberAvatarTest() override { ::tambrel::ui::setContainerOf(&host, nullptr); }

    // Shows an avatar and waits for its first look-up to finish. The host owns the avatar, so the
    // returned pointer is valid as long as the host lives.
    MemberAvatar* show(graph::Member m) {
        auto* avatar = new MemberAvatar(std::move(m), 40, false, &host);
        // Connected before the avatar is shown, because showing starts the look-up and the signal
        // could otherwise be missed.
        QSignalSpy resolved(avatar, &MemberAvatar::pictureResolved);
        host.show();
        avatar->show();
        // The spy is checked before each wait, as wait() only notices signals that arrive during
        // it. The limit is 200 waits of 25 ms, about 5 seconds; running out is not reported here
        // but leaves the caller's check of shown() to decide.
        for (int i = 0; i < 200 && resolved.isEmpty(); ++i) resolved.wait(25);
        return avatar;
    }
    void store(const std::string& owner) {
        runTask(images->defaultStore()->putAsset(avatarRecord("p1", owner), pngBytes(Qt::blue)));
    }

    // Order matters: members are destroyed in reverse, so the host and its avatars go first, then
    // the container, the registry and finally the directory holding the files.
    QTemporaryDir dir;
    std::shared_ptr<ImageAssetStoreRegistry> images;
    state::Container root;
    QWidget host;
};

TEST_F(MemberAvatarTest, AStoredPrimaryAvatarWinsOverTheAvatarUrl) {
    store("m1");
    graph::Member m = member("m1", "Ada");
    m.avatarUrl = "http://127.0.0.1:9/never.png";
    MemberAvatar* avatar = show(m);
    EXPECT_EQ(avatar->shown(), AvatarSource::Stored);
    EXPECT_EQ(avatar->picture().pixelColor(20, 20), QColor(Qt::blue));
}

TEST_F(MemberAvatarTest, AProfileUrlShowsTheRemotePictureFetchedLikeABrowser) {
    // The stored blue picture is there to lose: a green centre proves that the profile address was
    // preferred.
    store("m1");
    PictureServer server(pngBytes(Qt::green));
    graph::Member m = member("m1", "Ada");
    m.profileAvatarUrl = server.url();
    MemberAvatar* avatar = show(m);
    EXPECT_EQ(avatar->shown(), AvatarSource::Remote);
    EXPECT_EQ(avatar->picture().pixelColor(20, 20), QColor(Qt::green));
    EXPECT_EQ(server.requests, 1);
    EXPECT_TRUE(server.browserAgent);
    // A second avatar of the same address is served from the container's cache.
    MemberAvatar* again = show(m);
    EXPECT_EQ(again->shown(), AvatarSource::Remote);
    // Still one request after two avatars, because both sit under the same host and so share its
    // container's cache.
    EXPECT_EQ(server.requests, 1);
}

TEST_F(MemberAvatarTest, AMissingStoredFileFallsToTheUrlAndWithoutOneToTheInitial) {
    store("m1");
    // Only the file goes; the record stays in the store. The stored source is therefore still
    // chosen first and fails when its bytes are wanted, which forces the step to the next source.
    QFile::remove(QString::fromStdString(images->defaultStore()->assets()->front().localPath));
    PictureServer server(pngBytes(Qt::green));
    graph::Member m = member("m1", "ada");
    m.avatarUrl = server.url();
    EXPECT_EQ(show(m)->shown(), AvatarSource::Remote);
    // With the file gone and no address left, both earlier sources are exhausted and only the
    // initial remains.
    m.avatarUrl.reset();
    MemberAvatar* avatar = show(m);
    EXPECT_EQ(avatar->shown(), AvatarSource::Fallback);
    EXPECT_EQ(avatar->fallback(), (AvatarFallback{AvatarFallback::Kind::Initial, "A"}));
}

TEST_F(MemberAvatarTest, AddressesThatAreNoWebPicturesGiveTheFallback) {
    graph::Member m = member("m2", "");
    // A file address is not http or https, so it must not be read from disk. The empty name then
    // turns the initial into "?".
    m.avatarUrl = "file:///etc/passwd";
    MemberAvatar* avatar = show(m);
    EXPECT_EQ(avatar->shown(), AvatarSource::Fallback);
    EXPECT_EQ(avatar->fallback().text, "?");
    EXPECT_EQ(avatar->size(), QSize(40, 40));
}

// The initial and its disc are the member's colour whatever ring is drawn around them: the
// look's live colour when emphasised, or a colour the caller gives.
TEST_F(MemberAvatarTest, TheInitialIsInTheMembersColourUnderAnyRing) {
    graph::Member m = member("m3", "Ada");
    m.color = 0xFFE04040;
    m.hasColor = true;
    // Each pass puts a different foreign colour in the ring: the look's live colour when
    // emphasised, the caller's blue 0xFF2040E0 otherwise.
    for (const bool emphasised : {true, false}) {
        SCOPED_TRACE(emphasised);
        auto* avatar = new MemberAvatar(m, 40, emphasised, &host);
        avatar->dropOwnGlow();  // only the face is drawn below
        if (!emphasised) avatar->setRing(std::nullopt, shell::Argb{0xFF2040E0});
        QSignalSpy resolved(avatar, &MemberAvatar::pictureResolved);
        host.show();
        avatar->show();
        for (int i = 0; i < 200 && resolved.isEmpty(); ++i) resolved.wait(25);
        ASSERT_EQ(avatar->shown(), AvatarSource::Fallback);
        QImage frame(40, 40, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is cleared before the avatar is drawn over it.
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        avatar->render(&painter);
        painter.end();
        // Inside the ring, left of the letter.
        const QColor disc = frame.pixelColor(8, 20);
        // The member's 0xFFE04040 is mostly red, and comparing channels instead of exact values
        // leaves the disc free to be a shade or tint of it. A disc in the caller's blue would
        // fail.
        EXPECT_GT(disc.red(), disc.green()) << disc.name().toStdString();
        EXPECT_GT(disc.red(), disc.blue()) << disc.name().toStdString();
        delete avatar;
    }
}

// A deck of pictures from a host that refuses them fails once per card; the log keeps a few
// lines and a count, not a line per card.
TEST_F(MemberAvatarTest, PicturesThatCannotBeFetchedAreLoggedAFewTimesNotOncePerCard) {
    std::vector<std::string> lines;
    // The sink writes to a local vector by reference, so the previous sink is kept and must be put
    // back before the test returns.
    const ConsoleSink before = setConsoleSink([&](const std::string& line) {
        if (line.find("picture fetch") != std::string::npos) lines.push_back(line);
    });
    // Each card has its own address, so no answer kept for one can spare another its failure: 120
    // cards mean 120 failed fetches.
    for (int i = 0; i < 120; ++i) {
        graph::Member m = member("m" + std::to_string(i), "Ada");
        m.avatarUrl = "http://127.0.0.1:9/never-" + std::to_string(i) + ".png";
        EXPECT_EQ(show(m)->shown(), AvatarSource::Fallback);
    }
    setConsoleSink(before);
    // The lower bound matters as much as the upper one: thinning the log must not silence it.
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 7u);
}

// The thinning counts per container: a second one (another window's, another test's) tells its
// own first failures in full, whatever the first has seen.
TEST_F(MemberAvatarTest, EachContainerCountsItsOwnFailedPictures) {
    std::vector<std::string> lines;
    const ConsoleSink before = setConsoleSink([&](const std::string& line) {
        // A narrower filter than in the test above: only lines that report a failure in full count
        // here, not other lines about picture fetches.
        if (line.find("picture fetch failed") != std::string::npos) lines.push_back(line);
    });
    // Does what show() does but on a given host, since the host decides which container the
    // failure is counted in.
    const auto fail = [this](QWidget& on, int i) {
        graph::Member m = member("m" + std::to_string(i), "Ada");
        m.avatarUrl = "http://127.0.0.1:9/never-" + std::to_string(i) + ".png";
        auto* avatar = new MemberAvatar(std::move(m), 40, false, &on);
        QSignalSpy resolved(avatar, &MemberAvatar::pictureResolved);
        on.show();
        avatar->show();
        for (int t = 0; t < 200 && resolved.isEmpty(); ++t) resolved.wait(25);
        EXPECT_EQ(avatar->shown(), AvatarSource::Fallback);
    };
    for (int i = 0; i < 6; ++i) fail(host, i);
    const size_t first = lines.size();
    // Shares the image registry with the first container, so separate counts can only come from
    // the container itself.
    state::Container other({imageStoreRegistryProvider.overrideWithValue(images)});
    QWidget otherHost;
    ::tambrel::ui::setContainerOf(&otherHost, &other);
    otherHost.resize(200, 200);
    fail(otherHost, 100);
    fail(otherHost, 101);
    ::tambrel::ui::setContainerOf(&otherHost, nullptr);
    setConsoleSink(before);
    // Six failures gave at most five full lines, so the first container was already thinning when
    // the second one started. Exactly two more lines then show that the second began its own
    // count.
    EXPECT_LE(first, 5u);
    EXPECT_EQ(lines.size(), first + 2);
}

// ---- Member rows and the preview page ----

TEST(TagMemberRow, ATapOpensTheMembersPageOnTheRouter) {
    shell::RouteFacts facts;
    shell::Router router(facts);
    router.go("/");
    QWidget host;
    widgets::markRouterHost(&host, router);
    // The space in the id is deliberate: it must be escaped in the route, so "m 1" becomes
    // "/member/m%201".
    graph::Member m = member("m 1", "Ada");
    m.pronouns = "she/her";
    auto* row = new TagMemberRow(m, &host);
    graph::Member plain = member("m2", "Bo");
    plain.archived = true;
    auto* archived = new TagMemberRow(plain, &host);
    host.show();
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Ada"));
    // A row builds its optional labels only when they have something to say: no pronouns or not
    // archived means a null pointer, not an empty label.
    ASSERT_NE(row->pronounsLabel(), nullptr);
    EXPECT_EQ(archived->pronounsLabel(), nullptr);
    EXPECT_EQ(row->archivedMark(), nullptr);
    EXPECT_NE(archived->archivedMark(), nullptr);
    QTest::mouseClick(row->surface(), Qt::LeftButton);
    EXPECT_EQ(router.location(), "/member/m%201");
    // Two pages mean that the member's page was opened on top of the start page, which remains
    // underneath to go back to.
    EXPECT_EQ(router.pages().size(), 2u);
}

// The archive mark and the chevron are drawn marks, not characters a font may lack.
TEST(TagMemberRow, TheArchiveMarkAndTheChevronAreDrawn) {
    QWidget host;
    graph::Member plain = member("m1", "Ada");
    auto* row = new TagMemberRow(plain, &host);
    plain.archived = true;
    auto* archived = new TagMemberRow(plain, &host);
    host.show();
    ASSERT_NE(archived->archivedMark(), nullptr);
    EXPECT_TRUE(archived->archivedMark()->text().isEmpty());
    EXPECT_FALSE(archived->archivedMark()->pixmap().isNull());
    // A drawn mark has no text to read out, so its meaning is given to assistive technology by the
    // accessible name.
    EXPECT_EQ(archived->archivedMark()->accessibleName(), QStringLiteral("Archived"));
    for (TagMemberRow* r : {row, archived}) {
        // Found by object name, which must therefore stay the same in the row's code. Both rows
        // are checked, as the chevron does not depend on the archived state.
        auto* chevron = r->findChild<QLabel*>(QStringLiteral("memberRowChevron"));
        ASSERT_NE(chevron, nullptr);
        EXPECT_TRUE(chevron->text().isEmpty());
        EXPECT_FALSE(chevron->pixmap().isNull());
    }
}

}  // namespace
}  // namespace tambrel::images::ui
