/*
 * Drives a real PerfHudLayer over a 400 by 300 host with a hand-operated HUD and checks what it
 * shows. The fixture's container supplies in-memory preferences and the fake HUD, so a test has
 * two inputs: the developer mode preference through setUnlocked(), and the HUD's signals through
 * set() and setBanner(). Results are read back from overlay(), banner() and widget geometry.
 */
#include "widgets/perf_hud_layer.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

class FakeHud : public PerfHud {
public:
    [[nodiscard]] bool isOn() const override { return on; }
    [[nodiscard]] QWidget* makeOverlay() override { return new QLabel(QStringLiteral("16 ms")); }
    [[nodiscard]] QString bannerText() const override { return banner; }
    // The value is stored before the signal goes out, so a listener that asks isOn() from its slot
    // gets the new answer.
    void set(bool value) {
        on = value;
        emit onChanged(value);
    }
    // bannerChanged carries no text: a listener has to come back to bannerText(), which is why the
    // new text is in place first.
    void setBanner(QString text) {
        banner = std::move(text);
        emit bannerChanged();
    }
    bool on = false;
    QString banner;
};

class PerfHudLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            perfHudProvider.overrideWithValue(std::shared_ptr<PerfHud>(hud))});
        (void)container->read(wizmodeUnlockedProvider);
        runTask(container->notifier(wizmodeUnlockedProvider).waitLoaded());
        host.resize(400, 300);
        layer = new PerfHudLayer(&host);
        layer->bind(*container);
        host.show();
    }
    void TearDown() override {
        // bind() requires a container that outlives the layer, hence this order.
        delete layer;
        container.reset();
    }
    void setUnlocked(bool unlocked) {
        runTask(container->notifier(wizmodeUnlockedProvider).set(unlocked));
        drainEvents();
    }

    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<FakeHud> hud = std::make_shared<FakeHud>();
    std::unique_ptr<state::Container> container;
    QWidget host;
    PerfHudLayer* layer = nullptr;
};

TEST_F(PerfHudLayerTest, TheOverlayShowsOnlyInDeveloperModeWhileTheHudIsOn) {
    hud->set(true);
    drainEvents();
    EXPECT_EQ(layer->overlay(), nullptr);  // developer mode is locked

    // The HUD went on while locked and sends no further signal here, so the layer must ask isOn()
    // itself once unlocked.
    setUnlocked(true);
    ASSERT_NE(layer->overlay(), nullptr);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(layer->geometry(), host.rect());

    hud->set(false);
    EXPECT_EQ(layer->overlay(), nullptr);
    hud->set(true);
    EXPECT_NE(layer->overlay(), nullptr);

    // Locking developer mode again takes the overlay away and stops following the HUD.
    setUnlocked(false);
    EXPECT_EQ(layer->overlay(), nullptr);
    // Off and on again would give a layer that still listened a fresh onChanged(true) to build an
    // overlay from.
    hud->set(false);
    hud->set(true);
    EXPECT_EQ(layer->overlay(), nullptr);
}

TEST_F(PerfHudLayerTest, TheOverlayTakesPressesAndTheBannerShowsWhileItHasText) {
    setUnlocked(true);
    hud->set(true);
    ASSERT_NE(layer->overlay(), nullptr);
    EXPECT_FALSE(layer->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // childAt() passes over a widget that is transparent for mouse events together with its
    // children, so this also shows that the layer's own transparency does not swallow the overlay.
    EXPECT_EQ(host.childAt(layer->overlay()->geometry().center()), layer->overlay());
    EXPECT_EQ(layer->overlay()->pos(), QPoint(4, 2));

    EXPECT_EQ(layer->banner(), nullptr);
    hud->setBanner(QStringLiteral("Developer endpoints in use"));
    ASSERT_NE(layer->banner(), nullptr);
    EXPECT_TRUE(layer->banner()->isVisible());
    EXPECT_EQ(layer->banner()->geometry().bottom(), host.rect().bottom());
    hud->setBanner({});
    EXPECT_EQ(layer->banner(), nullptr);

    // The banner belongs to developer mode: locked, nothing shows.
    hud->setBanner(QStringLiteral("Developer endpoints in use"));
    setUnlocked(false);
    EXPECT_EQ(layer->banner(), nullptr);
}

// On a host laid out in a column the banner is the column's last item: what the host shows
// moves up above it, and takes the whole height back once the banner has gone.
TEST_F(PerfHudLayerTest, OnAColumnTheBannerTakesARoomOfItsOwn) {
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* done = new QPushButton(QStringLiteral("DONE"), &host);
    // A push button is fixed in height by default; Expanding lets it fill the column, so its
    // bottom edge shows how much room the banner leaves.
    done->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(done);
    setUnlocked(true);
    hud->setBanner(QStringLiteral("Developer endpoints in use"));
    ASSERT_NE(layer->banner(), nullptr);
    column->activate();
    drainEvents();
    const QRect banner = layer->banner()->geometry();
    EXPECT_EQ(banner.bottom(), host.rect().bottom());
    EXPECT_GT(banner.height(), 0);
    EXPECT_FALSE(done->geometry().intersects(banner));
    // QRect::bottom() is the last row inside, hence the 1: a banner whose top is 280, with a
    // spacing of 6, puts the button's bottom at 273.
    EXPECT_EQ(done->geometry().bottom(), banner.top() - column->spacing() - 1);

    hud->setBanner({});
    column->activate();
    drainEvents();
    EXPECT_EQ(done->geometry().bottom(), host.rect().bottom());
}

}  // namespace
}  // namespace tambrel::widgets
