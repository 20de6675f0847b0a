/*
 * Checks the theme's fixed look for each device idiom, how font names fall back to installed
 * families, how hex colour text is parsed, and how template images are tinted by a button's
 * palette. The font and colour tests walk tables of accessor lambdas. Each entry is called on a
 * phone theme and a pad theme, and SCOPED_TRACE names the entry that failed. The tinted-icon test
 * reads the icon again after each palette change. Log capture is set up before the missing image
 * is requested and flushed before the log is searched.
 */
#include "UiTestSupport.h"
#include "Views/TWColorHelpers.h"
#include "Views/TWDevice.h"
#include "Views/TWFonts.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <QFontInfo>
#include <QToolButton>

namespace {

// One row of the font table: the accessor under test, its pixel size on each idiom, and its
// weight, which is checked on the phone theme only.
struct FontCase
{
    const char *role;
    QFont (*font)(const TWTheme &);
    int phonePixels;
    int padPixels;
    QFont::Weight weight;
};

TEST(ThemeTest, FontsAndColoursPerIdiom)
{
    const TWTheme phone(TWDeviceIdiom::Phone);
    const TWTheme pad(TWDeviceIdiom::Pad);
    // Only mainScreenTableCellTitleFont (13 vs 15) and mainScreenTableCellFont (12 vs 13) differ
    // between idioms; every other role has the same size on both.
    const FontCase fonts[] = {
        {"textFont", [](const TWTheme &t) { return t.textFont(); }, 18, 18, QFont::Light},
        {"interfaceFont", [](const TWTheme &t) { return t.interfaceFont(); }, 18, 18, QFont::Normal},
        {"bigButtonFont", [](const TWTheme &t) { return t.bigButtonFont(); }, 20, 20, QFont::Light},
        {"mainScreenTableCellTitleFont", [](const TWTheme &t) { return t.mainScreenTableCellTitleFont(); },
         13, 15, QFont::Normal},
        {"mainScreenTableCellFont", [](const TWTheme &t) { return t.mainScreenTableCellFont(); }, 12, 13,
         QFont::Light},
        {"sectionHeaderFont", [](const TWTheme &t) { return t.sectionHeaderFont(); }, 13, 13, QFont::Light},
    };
    for (const FontCase &c : fonts) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(c.font(phone).pixelSize(), c.phonePixels);
        EXPECT_EQ(c.font(pad).pixelSize(), c.padPixels);
        EXPECT_EQ(c.font(phone).weight(), c.weight);
        // The family list is compared in order, so the fallback chain must keep exactly this
        // order.
        EXPECT_EQ(c.font(phone).families(),
                  QStringList({QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans"),
                               QStringLiteral("DejaVu Sans")}));
    }

    // Each colour is keyed by its expected lowercase hex text, which also serves as the trace
    // label for a failing entry.
    const std::pair<const char *, QColor (*)(const TWTheme &)> colours[] = {
        {"88cc55", [](const TWTheme &t) { return t.mainColor(); }},
        {"55aa00", [](const TWTheme &t) { return t.darkColor(); }},
        {"eeeeee", [](const TWTheme &t) { return t.backgroundColor(); }},
        {"000000", [](const TWTheme &t) { return t.textColor(); }},
        {"555555", [](const TWTheme &t) { return t.lightTextColor(); }},
        {"ee4444", [](const TWTheme &t) { return t.errorColor(); }},
        {"556677", [](const TWTheme &t) { return t.sectionHeaderBackgroundColor(); }},
        {"ffffff", [](const TWTheme &t) { return t.sectionHeaderTextColor(); }},
    };
    for (const auto &[hex, colour] : colours) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(hexString(colour(phone)), QLatin1String(hex));
        // No colour varies with the idiom, and each must be fully opaque.
        EXPECT_EQ(colour(pad), colour(phone));
        EXPECT_EQ(colour(phone).alphaF(), 1.0);
    }

    // The shared theme is the one of the idiom chosen at start (a phone unless told otherwise).
    EXPECT_EQ(TWTheme::sharedTheme().mainScreenTableCellTitleFont().pixelSize(), 13);
    EXPECT_EQ(TWDevice::screenSize(TWDeviceIdiom::Phone), QSize(320, 568));
    EXPECT_EQ(TWDevice::screenSize(TWDeviceIdiom::Pad), QSize(768, 1024));
}

TEST(ThemeTest, HelveticaFallsBackToAMetricCompatibleClone)
{
    // fonts-urw-base35 (scripts/install-deps) provides Nimbus Sans; without it the look would fall
    // through to DejaVu Sans, which is much wider.
    const QFontInfo info(TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 18));
    // QFontInfo reports the family actually matched on this machine, so this passes only where
    // Nimbus Sans is installed; on failure the matched family is printed.
    EXPECT_TRUE(info.family().startsWith(QStringLiteral("Nimbus Sans"))) << info.family().toStdString();
    // A name with a weight and style suffix yields an italic Medium font, with URW Gothic second
    // in its family list.
    const QFont avenir = TWFonts::fontWithName(QStringLiteral("AvenirNext-MediumItalic"), 12);
    EXPECT_TRUE(avenir.italic());
    EXPECT_EQ(avenir.weight(), QFont::Medium);
    EXPECT_EQ(avenir.families().value(1), QStringLiteral("URW Gothic"));
}

TEST(ThemeTest, HexColours)
{
    // Only exactly six hex digits are accepted, in either case; a '#', a space, a non-hex
    // character or a wrong length gives no colour.
    const struct
    {
        const char *text;
        const char *hex; // null: no colour
    } cases[] = {
        {"88CC55", "88cc55"},  {"88cc55", "88cc55"}, {"88Cc55", "88cc55"}, {"000000", "000000"},
        {"ffffff", "ffffff"},  {"FFFFFF", "ffffff"}, {"12345", nullptr},   {"1234567", nullptr},
        {"12345678", nullptr}, {"", nullptr},        {"88cc5g", nullptr},  {"88|c55", nullptr},
        {"||||||", nullptr},   {"#88cc5", nullptr},  {" 88cc5", nullptr},  {"88cc5\u00e9", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QColor> colour = colorWithHexString(QString::fromUtf8(c.text));
        if (!c.hex) {
            EXPECT_FALSE(colour);
            continue;
        }
        // ASSERT ends the test before an empty optional could be dereferenced below.
        ASSERT_TRUE(colour);
        EXPECT_EQ(hexString(*colour), QLatin1String(c.hex));
        EXPECT_EQ(colour->alphaF(), 1.0);
    }
    // ffffff must map to exactly 1.0 in each float channel, with no rounding loss.
    const QColor white = *colorWithHexString(QStringLiteral("ffffff"));
    EXPECT_EQ(white.redF(), 1.0);
    EXPECT_EQ(white.greenF(), 1.0);
    EXPECT_EQ(white.blueF(), 1.0);
    EXPECT_EQ(hexString(QColor(Qt::white)), QStringLiteral("ffffff"));
    // Both spellings of the main colour give the main colour.
    EXPECT_EQ(*colorWithHexString(QStringLiteral("88cc55")), TWTheme::sharedTheme().mainColor());
}

TEST(ThemeTest, ModeButtonDrawsItsImageInTheTintColour)
{
    const QColor main = TWTheme::sharedTheme().mainColor();
    // The button draws its template in the palette's Highlight colour, so setting that role
    // decides the tint checked below.
    std::unique_ptr<QToolButton> button(modeButtonWithImageNamed(QStringLiteral("test_template.png")));
    QPalette palette = button->palette();
    palette.setColor(QPalette::Highlight, main);
    button->setPalette(palette);
    const QImage icon = button->icon().pixmap(16, 16).toImage();
    // The plus sign's pixels take the tint; the transparent ground stays transparent.
    EXPECT_EQ(icon.pixelColor(8, 1).rgb(), main.rgb());
    EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0);

    // The icon read after this palette change shows the new colour, so the tint is not fixed when
    // the button is made.
    palette.setColor(QPalette::Highlight, Qt::blue);
    button->setPalette(palette);
    EXPECT_EQ(button->icon().pixmap(16, 16).toImage().pixelColor(8, 1).rgb(), QColor(Qt::blue).rgb());

    // Capture must start before the missing image is requested, and the flush below ensures the
    // message has reached the sink before it is searched.
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    std::unique_ptr<QToolButton> missing(modeButtonWithImageNamed(QStringLiteral("no_such_image.png")));
    platform::Logging::flush();
    // A missing image still gives a button, with a null icon, and the image's name is logged.
    EXPECT_TRUE(missing->icon().isNull());
    EXPECT_TRUE(log->contains(QStringLiteral("no bundle image \"no_such_image.png\"")));

    // Every cell asks for the same pictures: each is decoded once and its pixels are shared.
    const QImage badge = TWTemplateImage::imageNamed(QStringLiteral("icon_badge.png"));
    ASSERT_FALSE(badge.isNull());
    // Equal cacheKey values mean both QImage handles share one pixel buffer, so the second call
    // returned the cached image rather than decoding it again.
    EXPECT_EQ(TWTemplateImage::imageNamed(QStringLiteral("icon_badge.png")).cacheKey(), badge.cacheKey());
}

} // namespace
