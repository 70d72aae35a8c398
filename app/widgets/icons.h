#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <optional>
#include <string_view>

#include "shell/theme_look.h"

namespace tambrel::widgets {

// The shell's line icons, drawn as vector strokes so they follow any colour and size and need
// no icon theme on the desktop.
enum class IconKind {
    Search,
    Edit,
    Settings,
    Close,
    Save,
    Delete,
    SelectAll,
    Deselect,
    CloudUpload,
    People,
    At,
    Lock,
    LockOpen,
    Flower,
    Headphones,
    Equalizer,
    Chat,
    Copy,
    Back,
    ExpandMore,
    Layers,
    Extension,
    FolderZip,
    Palette,
    Style,
    Notifications,
    Link,
    Keyboard,
    Cloud,
    Restart,
    Info,
    // A failure's mark: an exclamation in a circle.
    ErrorOutline,
    // Where a drop sends a card: an arrow pointing down.
    ArrowDownward,
    // The home table's containers: two speech bubbles and a folded map.
    Forum,
    Map,
    Add,
    Tune,
    ChevronRight,
    RadioUnchecked,
    RadioChecked,
    Swap,
    Globe,
    Fingerprint,
    Book,
    QrCode,
    Shield,
    Key,
    File,
    Check,
    ExpandLess,
    Image,
    PhotoLibrary,
    // The history timeline's controls.
    ZoomIn,
    ZoomOut,
    DateRange,
    SkipNext,
    Fullscreen,
    FullscreenExit,
    LineChart,
    StackedBars,
    ViewList,
    Timeline,
    // The picture screens' marks.
    Devices,
    Sync,
    CloudOff,
    CloudDone,
    LinkOff,
    StarOutline,
    Collections,
    Download,
    MoreVert,
    // The space page's marks.
    PushPin,
    Send,
    Reply,
    BrokenImage,
    Sparkle,
    // The member editor's PluralKit notes.
    Scissors,
    SyncProblem,
    // The card size control's minus.
    Remove,
    // The portable inspector's actions: bring in, keep as a snapshot.
    Input,
    BookmarkAdd,
    // The tags' mark on the home screen.
    PriceTag,
    // Three stacked layers: a whole-system step, told from a gesture's two.
    StackedLayers,
    // A question mark in a circle: something not known, such as a member no longer there.
    Help,
    // The headspace map's marks: a note with a folded corner, and arrows out to four sides for
    // arranging.
    StickyNote,
    Move,
    // A tick inside a ring: a copy that is in step.
    CheckCircle,
    // Three arcs over a dot: the local network.
    Wifi,
    // A handset: this device alone.
    Phone,
    // Four squares: the table seen whole, every container at once.
    GridView,
    // Two upright bars: something held where it is, waiting.
    Pause,
    // A clock face inside a turning-back arrow: what was done before, ready to be undone.
    History,
    // A server rack of two slabs, filled and outlined: which system a container shows, chosen
    // or followed.
    ServerRack,
    ServerRackOutline,
    // The step back beside ChevronRight, and three dots in a row for a menu of actions.
    ChevronLeft,
    MoreHoriz,
    // The keyboard help's section marks: a chevron up over one down, the return key's bent
    // arrow, an arrow to the upper right, and a clipboard.
    UnfoldMore,
    KeyboardReturn,
    NorthEast,
    ContentPaste,
    // One person, head and shoulders: a single member, where People stands for several.
    Person,
    // A triangle with an exclamation: a caution, or something missing the user can set right.
    Warning,
    // A wrench: something this build was made without.
    Build,
    // The globe struck through: not offered where the program runs.
    GlobeOff,
    // A filled disc with the check cut out of it: done, and nothing more to do.
    CheckCircleFilled,
    // A plus in a circle: something made anew.
    AddCircle,
    // Two letters: found by its name.
    Letters,
    // A beetle with feelers and legs: a fault to report.
    BugReport,
    // A gauge's arc with its needle: how fast something runs.
    Speed,
    // One person with a plus beside: someone to be added.
    PersonAdd,
    // Three lines of writing with a pencil across the last: a short note to set or change.
    EditNote,
    // An open eye, and the same eye struck through: a hidden text shown, or kept hidden.
    Visibility,
    VisibilityOff,
    // One line rising and forking into two: a whole taken apart into its parts.
    CallSplit,
    // A minus inside a ring: taken out of where it stands.
    RemoveCircle,
    // A layered cake with one lit candle: a birthday.
    Cake,
    // A calendar whose lower right corner gives way to a pencil: a day and time to change.
    EditCalendar,
    // A box with its lid on and a handle slot: put away, kept but out of the way.
    Archive,
    // A camera with a plus above it: a picture to add.
    AddPhoto,
};

// The icon at `size` logical pixels in `color` (for the device pixel ratio of `dpr`).
[[nodiscard]] QPixmap iconPixmap(IconKind kind, const QColor& color, int size, qreal dpr = 1.0);
[[nodiscard]] QIcon icon(IconKind kind, const QColor& color, int size);
// `icon` at `size` logical pixels with every drawn pixel in `ink`, its coverage kept: a mark
// made in one colour drawn in another (none when the icon is empty).
[[nodiscard]] QPixmap tintedPixmap(const QIcon& icon, const QColor& ink, int size, qreal dpr = 1.0);
// The icon in one of the look's colours, read as it is drawn: it takes each new look as it
// comes (a colour read once keeps the look it was read in). Disabled, at 38 % opacity.
[[nodiscard]] QIcon lookIcon(IconKind kind, shell::Argb shell::ThemeLook::*role, int size);
// The same with a colour of its own while disabled, drawn at full strength so that the mark keeps
// its contrast (a faded accent would fall under 3:1 on the light looks).
[[nodiscard]] QIcon lookIcon(IconKind kind, shell::Argb shell::ThemeLook::*role,
                             shell::Argb shell::ThemeLook::*disabledRole, int size);

// The icon of a content kind named in words ("stacked cards", "price tag", "open book", "speech
// bubbles"), so that a model's naming of its kinds' icons is the one rule the screens draw by;
// none for words that name no icon here.
[[nodiscard]] std::optional<IconKind> iconNamed(std::string_view words);

// The icon of a system kind by its position in the registry's kind list (at sign, padlock,
// flower, headphones, equaliser, chat bubble); the at sign for an unknown position.
[[nodiscard]] IconKind systemKindIcon(int kindIndex);

}  // namespace tambrel::widgets
