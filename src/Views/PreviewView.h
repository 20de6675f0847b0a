// The session page with its header: an error banner (for a session whose send failed), the note's
// title, the notebook and the tags, laid over the top of the page and moving with the page as it
// scrolls. The page's body is pushed down by script so that its content starts below them.
//
// The header is a row of native widgets over the web view; it follows the page's scroll position and
// hands wheel turns over the header to the page. The tag suggestions (the stored tags, read once when
// the view is made) show under the page while the tag input has the focus.
//
// Main thread only.
#pragma once

#include "Views/PreviewContentView.h"
#include "controls/TWAutoCompletionToolbar.h"
#include "controls/TWTagField.h"

#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class PreviewView;
class TWErrorMessageView;
class TWTheme;

class PreviewViewDelegate
{
public:
    virtual ~PreviewViewDelegate() = default;
    // The notebook icon or button was tapped.
    virtual void previewViewNotebookTapped(PreviewView *view, QObject *sender) = 0;
};

class PreviewView : public PreviewContentView,
                    public TWTagFieldDelegate,
                    public TWAutoCompletionToolbarDelegate
{
    Q_OBJECT
public:
    // The banner's height while it shows an error.
    static constexpr int kMessageHeight = 66;

    explicit PreviewView(QWidget *parent = nullptr);
    ~PreviewView() override;

    // Not owned.
    void setPreviewDelegate(PreviewViewDelegate *delegate) { m_previewDelegate = delegate; }

    QLineEdit *titleField() const { return m_titleField; }
    TWTagField *tagField() const { return m_tagField; }
    QPushButton *notebookButton() const { return m_notebookButton; }
    QLabel *notebookIcon() const { return m_notebookIcon; }
    TWErrorMessageView *messageView() const { return m_messageView; }
    TWAutoCompletionToolbar *autoCompletionView() const { return m_autoCompletionView; }
    // The strip's bar under the page (shown while the tag input has the focus).
    QWidget *autoCompletionToolbar() const { return m_autoCompletionToolbar; }
    // The banner, title, notebook icon and button, and the tags, as arrange mode dims them.
    const QList<QWidget *> &nativeControls() const { return m_nativeControls; }
    // The widget that carries the header over the page.
    QWidget *headerView() const { return m_header; }
    // The top spacing given to the page's body last (the header's height plus a gap).
    int topInset() const { return m_topInset; }
    // The opacity `control` is drawn with (1 unless dimmed).
    static qreal opacityOf(const QWidget *control);

    // Fills the header from the session (error texts, title, the first clip's title as placeholder,
    // tags) and renders the page: setHeader() and setClips() together.
    void setSession(TWClipSession::Ptr session, TWClip::List items);
    // The header's parts that come from the session alone: error texts, title, tags.
    void setHeader(const TWClipSession::Ptr &session);
    // The first clip's title as the title's placeholder, and the page rendered from the clips.
    void setClips(TWClipSession::Ptr session, TWClip::List items);
    using PreviewContentView::setSession;

    QString title() const;
    void setTitle(const QString &title);
    QStringList tags() const;
    void setTags(const QStringList &tags);
    // The notebook button's text.
    QString notebook() const;
    void setNotebook(const QString &name);
    void setTitleFont(const QFont &font);
    void setNotebookFont(const QFont &font);
    QLineEdit *tagTextField() const;

    // The page and the header's controls.
    void setEditable(bool editable);
    // Dims the header and makes it ignore input while the clips are arranged.
    void setArrangeModeEnabled(bool enabled);
    // Ends editing: typed tag text becomes a tag, the title is made acceptable as a note title and
    // the focus leaves the header.
    void commit();
    void willRotate();
    void notebookTapped(QObject *sender);

    // TWTagFieldDelegate
    bool tagFieldWillAddTag(TWTagField *field, const QString &tag) override;
    void tagFieldSizeDidChanged(TWTagField *field, const QSizeF &size) override;
    // TWAutoCompletionToolbarDelegate
    void autoCompletionToolbarDidSelectItemWithObject(TWAutoCompletionToolbar *toolbar,
                                                      const QString &item) override;
    std::optional<QSizeF> autoCompletionToolbarCellSizeWithObject(TWAutoCompletionToolbar *toolbar,
                                                                  const QString &item) override;

signals:
    // The page's body was given a new top spacing.
    void topInsetChanged(int inset);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Suggests the account's tags that the session does not have.
    void offerTagsNotChosen();
    void layoutHeader();
    void applyTopInset();
    void followScroll(qreal scrollY);
    void updateSuggestions();
    void titleDidReturn();
    void scrollPageTo(const QWidget *control);

    const TWTheme *m_theme;
    PreviewViewDelegate *m_previewDelegate = nullptr;

    QWidget *m_header;
    TWErrorMessageView *m_messageView;
    QLineEdit *m_titleField;
    QLabel *m_notebookIcon;
    QPushButton *m_notebookButton;
    TWTagField *m_tagField;
    TWAutoCompletionToolbar *m_autoCompletionView;
    QWidget *m_autoCompletionToolbar;
    // Every tag of the account, by name; the strip offers those the session does not have.
    QStringList m_tagNames;
    QList<QWidget *> m_nativeControls;

    QMetaObject::Connection m_focusConnection;
    qreal m_scrollY = 0;
    int m_headerHeight = 0;
    int m_topInset = -1;
    bool m_arranging = false;
};
