/*
 * Lays a native header (error banner, title, notebook chooser, tag field) over the preview page of
 * PreviewContentView and keeps it in step with the page. layoutHeader sizes every row, records
 * m_headerHeight and moves the header up by the page's scroll; applyTopInset then pads the page's
 * body by that height, so the page's text starts below the header. The page's
 * scrollPositionChanged drives followScroll, and each pageLoaded resets the stored inset so the
 * new page gets its padding. Tag suggestions come from the tag names read at construction,
 * filtered by offerTagsNotChosen; focus changes show or hide the suggestion strip.
 */
#include "Views/PreviewView.h"

#include "Models/TWGripnelHelpers.h"
#include "Models/TWTag.h"
#include "Views/TWAnimation.h"
#include "Views/TWErrorMessageView.h"
#include "Views/TWFonts.h"
#include "Views/TWTheme.h"
#include "webcontent/TWENMLHelper.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QSet>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Height of the tag suggestion strip, which layoutHeader pins to the bottom edge of the page.
constexpr int kSuggestionBarHeight = 44;
// The page's scroll bar, as preview.css draws it: the header's rows lie over the page and keep clear
// of it, so the bar shows beside every row. The banner is a band across the page's top, as wide as
// the page.
constexpr int kPageScrollBarWidth = 6;
constexpr qreal kDimmedOpacity = 0.2;

// A small notebook: a cover with a spine and a label, in the tint colour.
QPixmap notebookPixmap(const QColor &color)
{
    // The pixmap is sized in device pixels and tagged with the ratio, so the drawing below stays
    // in logical units: at ratio 2 it is 28×32 pixels for a 14×16 icon.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(14, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.2));
    painter.drawRoundedRect(QRectF(1.5, 0.6, 11, 14.8), 1.5, 1.5);
    // The spine runs the cover's full height, from 0.6 to 0.6 + 14.8 = 15.4.
    painter.drawLine(QPointF(4, 0.6), QPointF(4, 15.4));
    painter.fillRect(QRectF(6, 4, 4.5, 1.5), color);
    return pixmap;
}

} // namespace

PreviewView::PreviewView(QWidget *parent)
    : PreviewContentView(parent), m_theme(&TWTheme::sharedTheme()), m_header(new QWidget(this))
{
    // Over the page, transparent where it shows no control.
    m_header->installEventFilter(this);

    m_titleField = new QLineEdit(m_header);
    m_titleField->setClearButtonEnabled(true);
    m_titleField->setFrame(false);
    m_titleField->setFont(m_theme->textFont());
    m_titleField->setAccessibleName(tr("Title"));
    // Return both normalises the title and ends its editing (titleDidReturn).
    connect(m_titleField, &QLineEdit::returnPressed, this, &PreviewView::titleDidReturn);

    m_notebookIcon = new QLabel(m_header);
    m_notebookIcon->setAlignment(Qt::AlignCenter);
    m_notebookIcon->setPixmap(notebookPixmap(m_theme->mainColor()));
    m_notebookIcon->setCursor(Qt::PointingHandCursor);
    m_notebookIcon->installEventFilter(this);

    m_notebookButton = new QPushButton(tr("Notebook"), m_header);
    m_notebookButton->setFlat(true);
    m_notebookButton->setCursor(Qt::PointingHandCursor);
    m_notebookButton->setFont(m_theme->textFont());
    m_notebookButton->setAccessibleName(tr("Notebook"));
    m_notebookButton->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; "
                       "color: %1; background: transparent; }")
            .arg(m_theme->mainColor().name()));
    // The label and the button both go through notebookTapped; the sender tells the delegate which
    // one was used.
    connect(m_notebookButton, &QPushButton::clicked, this, [this] { notebookTapped(m_notebookButton); });

    m_autoCompletionToolbar = new QWidget(this);
    m_autoCompletionToolbar->setAutoFillBackground(true);
    QPalette barPalette = m_autoCompletionToolbar->palette();
    barPalette.setColor(QPalette::Window, QColor(0xf4, 0xf4, 0xf4));
    m_autoCompletionToolbar->setPalette(barPalette);
    m_autoCompletionToolbar->hide();
    m_autoCompletionView = new TWAutoCompletionToolbar(m_autoCompletionToolbar);
    m_autoCompletionView->setToolbarDelegate(this);
    // Suggestions are the names of all tags at construction, sorted ignoring case, so "apple"
    // comes before "Banana".
    QStringList names;
    for (const TWTag::Ptr &tag : TWTag::all())
        names.append(tag->name());
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    m_tagNames = names;

    m_tagField = new TWTagField(m_header);
    m_tagField->setTagFieldDelegate(this);
    m_tagField->inputTextField()->setAccessibleName(tr("Tags"));
    m_autoCompletionView->setTextField(m_tagField->inputTextField());
    // A tag the session has is no suggestion: choosing it would add nothing.
    connect(m_tagField, &TWTagField::tagsChanged, this, &PreviewView::offerTagsNotChosen);
    // Fills the strip once before any tag change, with the session's tags still unset.
    offerTagsNotChosen();

    m_messageView = new TWErrorMessageView(m_header);
    m_messageView->hide();

    // The controls that setArrangeModeEnabled dims; the banner is among them, though it takes no
    // input.
    m_nativeControls = {m_messageView, m_titleField, m_notebookIcon, m_notebookButton, m_tagField};

    // Keeps the header glued to the page as it scrolls.
    connect(webView()->page(), &QWebEnginePage::scrollPositionChanged, this,
            [this](const QPointF &position) { followScroll(position.y()); });
    connect(this, &PreviewContentView::pageLoaded, this, [this] {
        // A new page starts at its top without the header's spacing.
        m_topInset = -1;
        followScroll(0);
        layoutHeader();
    });
    // Kept so the destructor can cut it: qApp outlives this view.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const bool tagInput = now && now == m_tagField->inputTextField();
        // Shown only on the change into the tag input, with an empty filter so every offered tag
        // is listed, then raised over the page.
        if (tagInput && m_autoCompletionToolbar->isHidden()) {
            m_autoCompletionView->setFilter(QString());
            m_autoCompletionToolbar->show();
            m_autoCompletionToolbar->raise();
            layoutHeader();
        } else if (!tagInput) {
            m_autoCompletionToolbar->hide();
        }
        // Brings the focused field back into sight if the page has scrolled it away.
        if (now == m_titleField || tagInput)
            scrollPageTo(now == m_titleField ? static_cast<QWidget *>(m_titleField) : m_tagField);
    });
    layoutHeader();
}

PreviewView::~PreviewView()
{
    // The header's widgets go before the base's: no focus change may reach this view meanwhile.
    disconnect(m_focusConnection);
    // The field must not call back into this view once it starts going.
    m_tagField->setTagFieldDelegate(nullptr);
    // The strip goes whole, with its cells, instead of being told to forget its delegate: that would
    // rebuild its cells, and a widget made while its window is being torn down crashes.
    delete m_autoCompletionToolbar;
    m_autoCompletionToolbar = nullptr;
    m_autoCompletionView = nullptr;
}

// 1.0 for a control without an effect, that is, one never dimmed by arrange mode.
qreal PreviewView::opacityOf(const QWidget *control)
{
    const auto *effect = qobject_cast<QGraphicsOpacityEffect *>(control->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// The header is filled first; the base then stores the session and items and renders the page.
void PreviewView::setSession(TWClipSession::Ptr session, TWClip::List items)
{
    setHeader(session);
    setClips(std::move(session), std::move(items));
}

void PreviewView::setHeader(const TWClipSession::Ptr &session)
{
    if (session) {
        m_messageView->setTitle(session->errorTitle());
        m_messageView->setMessage(session->errorMessage());
        m_titleField->setText(session->title());
        m_tagField->setTags(session->tags());
    } else {
        m_messageView->setTitle(QString());
        m_messageView->setMessage(QString());
        m_titleField->clear();
        m_tagField->setTags({});
    }
    layoutHeader();
}

void PreviewView::setClips(TWClipSession::Ptr session, TWClip::List items)
{
    // The first clip's title serves as the hint; with no clips, or a null first one, there is
    // none.
    m_titleField->setPlaceholderText(
        items.isEmpty() || !items.first() ? QString() : TWGripnelHelpers::titleWithClip(*items.first()));
    PreviewContentView::setSession(std::move(session), std::move(items));
    layoutHeader();
}

QString PreviewView::title() const
{
    return m_titleField->text();
}

void PreviewView::setTitle(const QString &title)
{
    m_titleField->setText(title);
}

QStringList PreviewView::tags() const
{
    return m_tagField->tags();
}

void PreviewView::setTags(const QStringList &tags)
{
    m_tagField->setTags(tags);
    layoutHeader();
}

QString PreviewView::notebook() const
{
    return m_notebookButton->text();
}

void PreviewView::setNotebook(const QString &name)
{
    m_notebookButton->setText(name);
    // Read out as what it chooses, with the notebook chosen (the button shows only the name).
    m_notebookButton->setAccessibleName(name.isEmpty() ? tr("Notebook") : tr("Notebook: %1").arg(name));
}

void PreviewView::setTitleFont(const QFont &font)
{
    m_titleField->setFont(font);
}

void PreviewView::setNotebookFont(const QFont &font)
{
    m_notebookButton->setFont(font);
}

QLineEdit *PreviewView::tagTextField() const
{
    return m_tagField->inputTextField();
}

void PreviewView::setEditable(bool editable)
{
    PreviewContentView::setEditable(editable);
    // A header control takes input only while the page is editable and not being arranged.
    for (QWidget *control : {static_cast<QWidget *>(m_titleField), static_cast<QWidget *>(m_notebookButton),
                             static_cast<QWidget *>(m_notebookIcon), static_cast<QWidget *>(m_tagField)})
        control->setEnabled(editable && !m_arranging);
}

void PreviewView::setArrangeModeEnabled(bool enabled)
{
    m_arranging = enabled;
    // A zero duration (from TWAnimation) sets the opacity at once instead of animating.
    const qreal target = enabled ? kDimmedOpacity : 1.0;
    const int duration = TWAnimation::duration(150);
    for (QWidget *control : std::as_const(m_nativeControls)) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(control->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(control);
            effect->setOpacity(1.0);
            control->setGraphicsEffect(effect);
        }
        if (duration > 0) {
            // Parented to the effect and deleted when stopped, so repeated toggles leave no
            // animations behind.
            auto *animation = new QPropertyAnimation(effect, "opacity", effect);
            animation->setDuration(duration);
            animation->setEndValue(target);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            effect->setOpacity(target);
        }
        // The banner takes no input anyway; the others follow the page's editability too.
        control->setEnabled(!enabled && (control == m_messageView || isEditable()));
    }
    // Focus left inside a dimmed, disabled header would still take keys, so it is dropped.
    if (enabled && m_header->isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    PreviewContentView::setArrangeModeEnabled(enabled);
}

// Turns any typed tag into a tag and normalises the title, as Return would.
void PreviewView::commit()
{
    m_tagField->commit();
    titleDidReturn();
}

void PreviewView::willRotate()
{
    layoutHeader();
}

void PreviewView::notebookTapped(QObject *sender)
{
    if (m_previewDelegate)
        m_previewDelegate->previewViewNotebookTapped(this, sender);
}

void PreviewView::offerTagsNotChosen()
{
    // Compared ignoring case, both as written and as the tag it would become: with "Work" chosen,
    // "work" is not offered.
    QSet<QString> chosen;
    for (const QString &tag : m_tagField->tags())
        chosen.insert(tag.toLower());
    QStringList offered;
    for (const QString &name : std::as_const(m_tagNames)) {
        // Chosen, a suggestion becomes the tag its name makes (commas and the like taken out).
        if (!chosen.contains(name.toLower()) &&
            !chosen.contains(TWENMLHelper::tagNameWithString(name).toLower()))
            offered.append(name);
    }
    // Set only on a real change, so the strip is not rebuilt for nothing.
    if (offered != m_autoCompletionView->items())
        m_autoCompletionView->setItems(offered);
}

bool PreviewView::tagFieldWillAddTag(TWTagField *field, const QString &tag)
{
    const QString lower = tag.toLower();
    const QStringList present = field->tags();
    // Refuses a case-insensitive duplicate: "Home" is not added while "home" is there.
    return std::none_of(present.begin(), present.end(),
                        [&](const QString &existing) { return existing.toLower() == lower; });
}

void PreviewView::tagFieldSizeDidChanged(TWTagField *, const QSizeF &)
{
    layoutHeader();
}

void PreviewView::autoCompletionToolbarDidSelectItemWithObject(TWAutoCompletionToolbar *, const QString &item)
{
    // A suggestion that converts to blank text or to a tag already present adds nothing; the input
    // is cleared either way.
    const QString tag = TWENMLHelper::tagNameWithString(item);
    if (!tag.trimmed().isEmpty() && tagFieldWillAddTag(m_tagField, tag))
        m_tagField->addTag(tag, true);
    // After the input has seen the tap through.
    QPointer<QLineEdit> input(m_tagField->inputTextField());
    // A turn of the event loop later; the QPointer covers an input gone by then.
    QTimer::singleShot(0, this, [input] {
        if (input)
            input->clear();
    });
}

std::optional<QSizeF> PreviewView::autoCompletionToolbarCellSizeWithObject(TWAutoCompletionToolbar *,
                                                                           const QString &item)
{
    // The text's single-line width in 13-point, rounded up, plus 14 of padding: an item 40.3 wide
    // gets a 55×32 cell.
    const QFontMetricsF metrics(TWFonts::fontWithName(QStringLiteral("HelveticaNeue"), 13));
    const qreal width = metrics.boundingRect(QRectF(0, 0, 100, 32), Qt::TextSingleLine, item).width();
    return QSizeF(std::ceil(width) + 14, 32);
}

void PreviewView::resizeEvent(QResizeEvent *event)
{
    PreviewContentView::resizeEvent(event);
    layoutHeader();
}

bool PreviewView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_notebookIcon && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        notebookTapped(m_notebookIcon);
        return true;
    }
    if (watched == m_header && event->type() == QEvent::Wheel) {
        // The header lies on the page: turning the wheel over it scrolls the page.
        auto *wheel = static_cast<QWheelEvent *>(event);
        // The wheel is sent to the web view's focus proxy when it has one, with the position
        // mapped into that widget.
        QWidget *target = webView()->focusProxy() ? webView()->focusProxy() : webView();
        const QPointF at = target->mapFromGlobal(wheel->globalPosition());
        QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                              wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
        QApplication::sendEvent(target, &forwarded);
        return true;
    }
    return PreviewContentView::eventFilter(watched, event);
}

void PreviewView::layoutHeader()
{
    // For a 400-wide page with no banner and a 30-high tag field: rows 394 wide, title at y 4,
    // notebook row at 40, tags at 70 and 369 wide, header height 107.
    const QRect page = webView()->geometry();
    const int width = std::max(0, page.width() - kPageScrollBarWidth);
    const bool banner = !m_messageView->title().isEmpty();
    const int top = banner ? kMessageHeight : 0;
    m_messageView->setGeometry(0, 0, page.width(), top);
    m_messageView->setVisible(banner);
    m_titleField->setGeometry(15, top + 4, width - 20, 30);
    int y = top + 40;
    m_notebookIcon->setGeometry(15, y, 14, 30);
    m_notebookButton->setGeometry(43, y, width - 43, 30);
    y += 30;
    const int tagWidth = std::max(0, width - 25);
    const int tagHeight = m_tagField->heightForWidth(tagWidth);
    m_tagField->setGeometry(15, y, tagWidth, tagHeight);
    m_headerHeight = y + tagHeight + 7;
    // Moved up by the scroll amount; only with the banner is it as wide as the page.
    m_header->setGeometry(page.x(), page.y() - int(std::lround(m_scrollY)), banner ? page.width() : width,
                          m_headerHeight);
    // Only the banner spans the page: below it the bar beside the rows takes the mouse, not the header.
    if (banner && page.width() > width)
        m_header->setMask(QRegion(0, 0, page.width(), m_headerHeight) -
                          QRegion(width, top, page.width() - width, m_headerHeight - top));
    else
        m_header->clearMask();
    m_header->raise();
    if (m_autoCompletionToolbar->isVisible()) {
        // Laid out only while visible; the focus handler calls layoutHeader right after showing
        // it.
        m_autoCompletionToolbar->setGeometry(page.x(), page.bottom() + 1 - kSuggestionBarHeight, page.width(),
                                             kSuggestionBarHeight);
        m_autoCompletionView->setGeometry(0, 0, page.width(), kSuggestionBarHeight);
    }
    applyTopInset();
}

void PreviewView::applyTopInset()
{
    // Reaches the page only when the height changed, not on every layout.
    if (m_headerHeight == m_topInset)
        return;
    m_topInset = m_headerHeight;
    // The body as the document defines it: an element of the page's content named "body" shadows
    // document.body.
    callFunctionSource(
        QStringLiteral("function (top) {"
                       " var body = Object.getOwnPropertyDescriptor(Document.prototype, 'body')"
                       ".get.call(document);"
                       " body.style.paddingTop = top + 'px'; }"),
        {m_topInset});
    emit topInsetChanged(m_topInset);
}

void PreviewView::followScroll(qreal scrollY)
{
    // Negative scroll positions count as 0, so the header never moves below the page's top.
    m_scrollY = std::max<qreal>(0, scrollY);
    const QRect page = webView()->geometry();
    m_header->move(page.x(), page.y() - int(std::lround(m_scrollY)));
}

void PreviewView::scrollPageTo(const QWidget *control)
{
    // Only when the control has gone up out of sight.
    if (control->y() >= m_scrollY)
        return;
    callFunction(QStringLiteral("window.scrollTo"), {0, control->y()});
}

void PreviewView::titleDidReturn()
{
    // Empty text is left alone; otherwise the title is normalised and its editing ends.
    const QString text = m_titleField->text();
    if (!text.isEmpty())
        m_titleField->setText(TWENMLHelper::titleStringWithString(text));
    if (m_titleField->hasFocus())
        m_titleField->clearFocus();
}
