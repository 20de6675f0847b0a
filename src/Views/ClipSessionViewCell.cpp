/*
 * Builds and drives one session cell. setup creates the child widgets in stacking order and puts a
 * delete button on the swipe's reveal view. setupNotifications subscribes to rotation, mode and
 * note-operation notifications, and the destructor removes those observers again. Each fill
 * (configureWithTitle) or later update (setFirstClip) sets the texts and visibilities first,
 * because content() reads them back from the widgets; refreshNumberOfLinesWithMode and
 * reconfigureConstraints then turn that content into line counts and frames through
 * ClipSessionViewCellLayout. The status value drives a one-point send line along the bottom edge,
 * built anew on each start so it spans the current width.
 */
#include "Views/ClipSessionViewCell.h"

#include "Models/CreateNoteOperation.h"
#include "Models/ImageHelpers.h"
#include "Models/TWSettings.h"
#include "Helpers/TWDateHelpers.h"
#include "Views/ClipCollectionViewHelpers.h"
#include "Views/TWAttributedLabel.h"
#include "Views/TWFonts.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"
#include "controls/TWPlaceboActivityIndicatorView.h"
#include "platform/DispatchQueue.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace {

// As much of the first line as a reader reads out before moving on.
constexpr qsizetype kReadLineLength = 200;

// A function-local static shared by every cell; while it holds no function, now() falls back to
// the real clock.
std::function<QDateTime()> &nowFunction()
{
    static std::function<QDateTime()> now;
    return now;
}

QDateTime now()
{
    return nowFunction() ? nowFunction()() : QDateTime::currentDateTime();
}

// A fully transparent colour turns auto-fill off, so the widget paints no background at all; tile
// mode relies on this for the title and text over the thumbnail.
void setBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(color.alpha() > 0);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The badge picture follows the cell's tint, as a template image does.
class BadgeView : public QLabel
{
public:
    explicit BadgeView(QWidget *parent) : QLabel(parent)
    {
        m_image = TWTemplateImage::imageNamed(QStringLiteral("icon_badge.png"));
        setScaledContents(true);
        retint();
    }

protected:
    // Only a palette change re-renders the tinted pixmap, from the widget's current tint; every
    // other event just goes on to QLabel.
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            retint();
    }

private:
    void retint() { setPixmap(TWTemplateImage::tinted(m_image, TWTemplateImage::tintColor(this))); }
    QImage m_image;
};

// Fills its bounds with the picture, cut to the middle where the shapes differ (aspect fill).
class ThumbnailView : public QLabel
{
public:
    using QLabel::QLabel;
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }
    const QImage &image() const { return m_image; }

protected:
    // The scale is the larger of the two ratios, so the image covers the whole widget, and `from`
    // is the centred part of the image that maps onto it. Example: a 100 x 100 view and a 400 x
    // 200 image give scale max(0.25, 0.5) = 0.5, shown 200 x 200, from (100, 0, 200, 200), the
    // middle square.
    void paintEvent(QPaintEvent *) override
    {
        // A null image has a zero source size, which would make the scale infinite; an empty
        // widget has nothing to draw.
        if (m_image.isNull() || width() <= 0 || height() <= 0)
            return;
        const QSizeF source = m_image.size();
        const qreal scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF shown(width() / scale, height() / scale);
        const QRectF from((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
                          shown.width(), shown.height());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_image, from);
    }

private:
    QImage m_image;
};

} // namespace

// setup runs before setupNotifications, so every child widget exists before any observer callback
// can touch it.
ClipSessionViewCell::ClipSessionViewCell(const QRect &frame, QWidget *parent)
    : TWSwipeRevealCollectionViewCell(frame, parent), m_theme(TWTheme::sharedTheme())
{
    setup();
    setupNotifications();
}

// The observer callbacks capture `this`; each token is removed here, so no notification reaches a
// destroyed cell.
ClipSessionViewCell::~ClipSessionViewCell()
{
    for (const platform::ObserverToken &token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Static: the override applies to every cell until it is replaced, and an empty function restores
// the real clock.
void ClipSessionViewCell::setNowForTesting(std::function<QDateTime()> now)
{
    nowFunction() = std::move(now);
}

void ClipSessionViewCell::setup()
{
    setBackground(this, Qt::white);
    setBackground(contentView(), Qt::white);

    // A child of the cell rather than of the content view; reconfigureConstraints gives it the
    // separator frame, a one-point line at the bottom edge, and raises it above the content each
    // time.
    m_shadowView = new QWidget(this);
    setBackground(m_shadowView, QColor(0, 0, 0, 51));

    // In drawing order: later ones lie above earlier ones.
    m_thumbnailView = new ThumbnailView(contentView());
    m_thumbnailView->hide();
    // Lies above the thumbnail; in tiles it is the translucent panel behind the texts, and in the
    // list its frame is empty.
    m_cellBackgroundView = new QWidget(contentView());
    setBackground(m_cellBackgroundView, Qt::white);
    m_textView = new TWAttributedLabel(contentView());
    m_textView->setFont(m_theme.mainScreenTableCellFont());
    setTextColor(m_textView, m_theme.lightTextColor());
    // Created before the count label, so the number is drawn on top of the badge picture.
    m_countBackground = new BadgeView(contentView());
    m_countBackground->hide();
    m_countLabel = new QLabel(contentView());
    m_countLabel->setTextFormat(Qt::PlainText);
    m_countLabel->setAlignment(Qt::AlignCenter);
    m_countLabel->setFont(TWFonts::fontWithSize(m_theme.textFont(), 12));
    setTextColor(m_countLabel, Qt::white);
    m_countLabel->hide();
    m_titleView = new TWAttributedLabel(contentView());
    m_titleView->setFont(m_theme.mainScreenTableCellTitleFont());
    setTextColor(m_titleView, m_theme.textColor());
    m_titleView->setNumberOfLines(1);
    for (QWidget *text : {static_cast<QWidget *>(m_textView), static_cast<QWidget *>(m_titleView)})
        setBackground(text, Qt::white);

    setBackground(revealView(), Qt::white);
    m_deleteButton = new QPushButton(revealView());
    m_deleteButton->setFlat(true);
    m_deleteButton->setFont(TWFonts::fontWithSize(m_theme.textFont(), 16));
    m_deleteButton->setIcon(
        QIcon(QPixmap::fromImage(TWTemplateImage::imageNamed(QStringLiteral("icon-delete.png")))));
    m_deleteButton->setIconSize(QSize(22, 22));
    m_deleteButton->setAccessibleName(tr("Delete"));
    m_deleteButton->setCursor(Qt::PointingHandCursor);
    QPalette red = m_deleteButton->palette();
    red.setColor(QPalette::Button, m_theme.errorColor());
    red.setColor(QPalette::ButtonText, Qt::white);
    m_deleteButton->setPalette(red);
    m_deleteButton->setAutoFillBackground(true);
    connect(m_deleteButton, &QPushButton::clicked, this, &ClipSessionViewCell::deletePressed);

    // The end position is minus the button's width, matching the button that layoutRevealView
    // places at the reveal view's right edge; prepareForReuse sets the same two values again.
    setEndPosition(-kDeleteButtonWidth);
    setThreshold(30);
    // Assigned directly instead of through setMode, which returns early when the mode is
    // unchanged; the list backgrounds were already set above.
    m_mode = ClipSessionViewCellLayout::List;
    refreshNumberOfLinesWithMode(m_mode);
    reconfigureConstraints();
    layoutRevealView();
}

void ClipSessionViewCell::setupNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // Rotation and mode notifications come from the screen, on the main thread.
    m_observers.push_back(
        center.addObserver(ClipCollectionViewControllerDidRotateNotification, nullptr,
                           [this](const platform::Notification &) { resetActivityView(); }));
    m_observers.push_back(center.addObserver(
        ClipCollectionViewControllerDidChangeModeNotification, nullptr,
        [this](const platform::Notification &note) {
            // A missing or unreadable key converts to 0, which is the list mode.
            modeDidChange(note.userInfo().value(ClipCollectionViewControllerDidChangeModeKey).toUInt());
        }));
    for (const QString &name :
         {CreateNoteOperationWillBeginNotification, CreateNoteOperationDidFailedNotification,
          CreateNoteOperationDidCompletedNotification}) {
        m_observers.push_back(center.addObserver(name, nullptr, [this](const platform::Notification &note) {
            // Notifications without an operation or a session are ignored; the name and the
            // session key are copied into the queued call, and the QPointer drops it if the cell
            // is destroyed before it runs.
            const auto operation = note.object().shared<CreateNoteOperation>();
            if (!operation || !operation->session())
                return;
            // The session key is compared on the main thread, where the cell's own key lives.
            QPointer<ClipSessionViewCell> self(this);
            platform::DispatchQueue::main()->async(
                [self, name = note.name(), key = operation->session()->key()] {
                    if (self)
                        self->sessionStateDidChange(name, key);
                });
        }));
    }
}

QImage ClipSessionViewCell::thumbnail() const
{
    // The cast holds because setup always creates m_thumbnailView as a ThumbnailView.
    return static_cast<const ThumbnailView *>(m_thumbnailView)->image();
}

ClipSessionViewCellLayout::Content ClipSessionViewCell::content() const
{
    // Read from widget state: isHidden reflects explicit hide/show, so it is right even before the
    // cell is on screen. Callers must set visibility and title text before asking for line counts
    // or frames.
    return {!m_thumbnailView->isHidden(), !m_countLabel->isHidden(), !m_titleView->text().isEmpty()};
}

void ClipSessionViewCell::setStatus(uint status)
{
    // There is no equality check: setting the same status starts the line again.
    m_status = status;
    statusDidChange();
}

// Tiles make the title and text transparent and the panel white at alpha 242 (qRound(242.25)), so
// the thumbnail shows faintly through the panel.
void ClipSessionViewCell::setMode(uint mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (mode == ClipSessionViewCellLayout::Tiles) {
        setBackground(m_titleView, Qt::transparent);
        setBackground(m_textView, Qt::transparent);
        setBackground(m_cellBackgroundView, QColor(255, 255, 255, qRound(0.95 * 255)));
    } else {
        for (QWidget *view : std::initializer_list<QWidget *>{m_titleView, m_textView, m_cellBackgroundView})
            setBackground(view, Qt::white);
    }
    refreshNumberOfLinesWithMode(mode);
}

void ClipSessionViewCell::configureWithTitle(const QString &title, const QString &text, const QDateTime &date,
                                             const QImage &thumbnail, uint numberOfClip, uint mode,
                                             const QString &sessionKey, uint status)
{
    m_titleView->setText(ClipCollectionViewHelpers::shownPrefix(title));
    m_date = date;
    showFirstClip(text, thumbnail);

    // Sessions of 0 or 1 clip hide both the count and its badge; from 2 on both show.
    const bool badge = numberOfClip >= 2;
    m_countLabel->setText(badge ? QString::number(numberOfClip) : QString());
    m_countLabel->setVisible(badge);
    m_countBackground->setVisible(badge);

    // setMode refreshes the line counts only when the mode actually changes, so they are refreshed
    // again here for the new content before the frames are placed.
    setMode(mode);
    refreshNumberOfLinesWithMode(m_mode);
    reconfigureConstraints();

    setStatus(status);
    m_sessionKey = sessionKey;
}

void ClipSessionViewCell::showFirstClip(const QString &text, const QImage &thumbnail)
{
    // Only a date on the same day as now() gets a time prefix; any other date passes an invalid
    // QDateTime to the helper instead.
    const bool today = ClipCollectionViewHelpers::isSameDay(m_date, now());
    m_textView->setAttributedText(ClipCollectionViewHelpers::attributedStringWithDate(
        today ? m_date : QDateTime(), ClipCollectionViewHelpers::shownPrefix(text)));
    static_cast<ThumbnailView *>(m_thumbnailView)->setImage(thumbnail);
    // The visibility follows whether the image is null; content() later reads it as
    // thumbnailShown.
    m_thumbnailView->setVisible(!thumbnail.isNull());

    // A screen reader reads the session as the eye takes it in: its title, its first line, its time.
    QStringList read;
    if (!m_titleView->text().trimmed().isEmpty())
        read << m_titleView->text().trimmed();
    // The text is cut to the helper's maximum length first, then its first non-empty line is
    // taken: "\n\nHello\nWorld" gives "Hello". That line is trimmed and cut to 200 characters.
    const QString firstLine =
        text.left(ClipCollectionViewHelpers::kMaximumShownLength).section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty);
    if (!firstLine.trimmed().isEmpty())
        read << firstLine.trimmed().left(kReadLineLength);
    // The time is read for any valid date, although the visible prefix appears only for today.
    if (m_date.isValid())
        read << TWDateHelpers::cachedShortTimeFormatter().stringFromDate(m_date);
    // Example: title "Trip", text "Hello" and a valid date read as "Trip, Hello, " followed by the
    // short time.
    setAccessibleName(read.join(QStringLiteral(", ")));
}

void ClipSessionViewCell::setFirstClip(const QString &text, const QImage &thumbnail)
{
    showFirstClip(text, thumbnail);
    // A thumbnail coming or going changes the line counts and the frames.
    refreshNumberOfLinesWithMode(m_mode);
    reconfigureConstraints();
}

void ClipSessionViewCell::refreshNumberOfLinesWithMode(uint mode)
{
    const ClipSessionViewCellLayout::Lines lines =
        ClipSessionViewCellLayout::numberOfLines(mode, TWSettings::deviceIsPad(), content());
    m_titleView->setNumberOfLines(lines.title);
    m_textView->setNumberOfLines(lines.text);
}

ClipSessionViewCellLayout::Frames ClipSessionViewCell::layoutFrames() const
{
    ClipSessionViewCellLayout::Input input;
    input.cellSize = size();
    input.mode = m_mode;
    input.pad = TWSettings::deviceIsPad();
    input.content = content();
    input.thumbnailSide = ClipSessionThumbnailSide();
    // The badge size comes from the current pixmap; before one exists, or if it is empty, 30 x 30
    // is used.
    input.badgeSize = m_countBackground->pixmap().deviceIndependentSize();
    if (input.badgeSize.isEmpty())
        input.badgeSize = {30, 30};
    // Both callbacks capture `this` and are called synchronously inside frames(), so they measure
    // with the line counts already set on the labels.
    input.titleHeight = [this](qreal width) { return m_titleView->heightForWidthF(width); };
    input.textHeight = [this](qreal width, qreal maximumHeight) {
        return m_textView->heightForWidthF(width, maximumHeight);
    };
    return ClipSessionViewCellLayout::frames(input);
}

void ClipSessionViewCell::reconfigureConstraints()
{
    const ClipSessionViewCellLayout::Frames frames = layoutFrames();
    m_thumbnailView->setGeometry(frames.thumbnail.toRect());
    m_cellBackgroundView->setGeometry(frames.panel.toRect());
    m_titleView->setGeometry(frames.title.toRect());
    // The text's height limit goes in before its frame, using the same limit that frames()
    // measured the text height against.
    m_textView->setMaximumTextHeight(frames.textMaximumHeight);
    m_textView->setGeometry(frames.text.toRect());
    m_countLabel->setGeometry(frames.countLabel.toRect());
    m_countBackground->setGeometry(frames.badge.toRect());
    m_shadowView->setGeometry(frames.separator.toRect());
    // The separator and then the send line are raised last; both occupy the bottom one-point row,
    // and the send line ends up above the separator.
    m_shadowView->raise();
    if (m_activityView)
        m_activityView->raise();
}

void ClipSessionViewCell::layoutRevealView()
{
    revealView()->setGeometry(rect());
    // Example: a 320-point-wide reveal view puts the button at x 245, 75 wide, at full height.
    m_deleteButton->setGeometry(int(revealView()->width() - kDeleteButtonWidth), 0, int(kDeleteButtonWidth),
                                revealView()->height());
}

// Reveal view, content frames and send line all follow the new size.
void ClipSessionViewCell::resizeEvent(QResizeEvent *event)
{
    TWSwipeRevealCollectionViewCell::resizeEvent(event);
    layoutRevealView();
    reconfigureConstraints();
    // The send line stays on the bottom edge at the new size, where it stood.
    if (m_activityView)
        m_activityView->setGeometry(0, height() - 1, width(), 1);
}

void ClipSessionViewCell::createActivityView()
{
    // Deleting through a null QPointer is a no-op; any previous line is removed, so at most one
    // exists.
    delete m_activityView.data();
    m_activityView = new TWPlaceboActivityIndicatorView(QRect(0, height() - 1, width(), 1),
                                                        m_theme.mainColor(), kSendLineExpectedTime, this);
    m_activityView->setDirection(TWPlaceboActivityIndicatorView::Horizontal);
    m_activityView->show();
    m_activityView->raise();
}

// Always builds a fresh view; the given progress carries over what the old line had reached.
void ClipSessionViewCell::startLine(double progress, const QColor &color)
{
    createActivityView();
    m_activityView->startAnimating(progress, color);
}

void ClipSessionViewCell::statusDidChange()
{
    // StatusNone stops the line but keeps the view; a status outside the three values leaves the
    // line untouched.
    switch (m_status) {
    case StatusNone:
        if (m_activityView)
            m_activityView->stopAnimating();
        break;
    case StatusSending: {
        // A cell filled again while its send runs continues the line where it stands. A failed
        // send's full red line is no progress of the new send: that one starts from nothing.
        const bool running =
            m_activityView && m_activityView->isAnimating() && m_activityView->color() == m_theme.mainColor();
        // Example: a sending line at 0.4 in the main colour restarts at 0.4, while a red failed
        // line, even if animating, gives 0.
        const double progress = running ? m_activityView->progress() : 0;
        startLine(progress, m_theme.mainColor());
        break;
    }
    case StatusFailed:
        startLine(1.0, m_theme.errorColor());
        break;
    default:
        break;
    }
}

void ClipSessionViewCell::resetActivityView()
{
    // Without a line the progress is 0, so a new line starts from the beginning whatever the
    // status.
    const double progress = m_activityView ? m_activityView->progress() : 0;
    switch (m_status) {
    case StatusNone:
        if (m_activityView)
            m_activityView->stopAnimating();
        break;
    case StatusSending:
        startLine(progress, m_theme.mainColor());
        break;
    case StatusFailed:
        startLine(progress, m_theme.errorColor());
        break;
    default:
        break;
    }
}

void ClipSessionViewCell::modeDidChange(uint mode)
{
    // The same mode is ignored; otherwise frames are recomputed now, and the line is rebuilt on a
    // later main-queue turn, guarded against the cell's deletion.
    if (mode == m_mode)
        return;
    setMode(mode);
    reconfigureConstraints();
    QPointer<ClipSessionViewCell> self(this);
    platform::DispatchQueue::main()->async([self] {
        if (self)
            self->resetActivityView();
    });
}

void ClipSessionViewCell::sessionStateDidChange(const QString &name, const QString &sessionKey)
{
    // A cell without a session key (not filled, or just reused) ignores every operation; a
    // different session's key is ignored too.
    if (m_sessionKey.isEmpty() || sessionKey != m_sessionKey)
        return;
    if (name == CreateNoteOperationWillBeginNotification)
        setStatus(StatusSending);
    else if (name == CreateNoteOperationDidFailedNotification)
        setStatus(StatusFailed);
    else if (name == CreateNoteOperationDidCompletedNotification)
        setStatus(StatusNone);
}

void ClipSessionViewCell::deletePressed()
{
    // The cell itself is the notification's object, so the listener can tell which cell's button
    // was pressed.
    platform::NotificationCenter::defaultCenter().post(ClipSessionViewCellDeletedNotification,
                                                       platform::NotificationObject(this));
}

void ClipSessionViewCell::prepareForReuse()
{
    TWSwipeRevealCollectionViewCell::prepareForReuse();
    // The line is deleted rather than stopped, so a reused cell starts with no line at all.
    delete m_activityView.data();
    setEndPosition(-kDeleteButtonWidth);
    setThreshold(30);
    // The key is cleared before the status is reset, so late notifications for the old session are
    // dropped from now on.
    m_sessionKey.clear();
    m_date = QDateTime();
    setStatus(StatusNone);
    m_titleView->setText(QString());
    m_textView->setText(QString());
    static_cast<ThumbnailView *>(m_thumbnailView)->setImage({});
    m_thumbnailView->hide();
    m_countLabel->hide();
    m_countBackground->hide();
}
