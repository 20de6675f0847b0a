// The tag field: a tag icon, one rounded bubble per tag and a text input, flowing over as many lines
// as they need. Return or a typed comma turns the input's text into a tag; backspace in the empty
// input removes the last tag. A delegate may refuse what the user types and hears of every change,
// and of every change of the field's height.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

class TWTagField;

class TWTagFieldDelegate
{
public:
    virtual ~TWTagFieldDelegate() = default;
    // false keeps the text in the input and adds nothing.
    virtual bool tagFieldWillAddTag(TWTagField *, const QString &) { return true; }
    virtual void tagFieldDidAddedTag(TWTagField *, const QString &) {}
    // false keeps the tag.
    virtual bool tagFieldWillRemoveTag(TWTagField *, const QString &) { return true; }
    virtual void tagFieldDidRemovedTag(TWTagField *, const QString &) {}
    virtual void tagFieldSizeDidChanged(TWTagField *, const QSizeF &) {}
};

// The flowing placement of the field's items, as a pure function of their widths.
class TWTagFieldLayout
{
public:
    qreal lineSpacing = 4;
    qreal interitemSpacing = 4;
    qreal itemHeight = 20;

    struct Result
    {
        // Frames by section: 0 the icon, 1 the tags, 2 the input.
        QList<QList<QRectF>> frames;
        int numberOfRows = 0; // the zero-based number of the last row
        QSizeF contentSize;
    };

    // `widths` by section as above; the input (section 2) fills the rest of its row.
    Result layout(const QList<QList<qreal>> &widths, qreal fieldWidth) const;
};

// One tag bubble.
class TWTagCell : public QLabel
{
public:
    static constexpr qreal kPadding = 4;
    static constexpr int kDefaultFontSize = 14;

    // The look of the bubbles made from then on, set once for the whole program (the window set-up
    // gives it the theme's); unset members keep the bubbles' own look.
    struct Appearance
    {
        QColor backgroundColor;
        QColor textColor;
        QFont textFont;
        bool hasTextFont = false;
    };
    static Appearance &appearance();

    explicit TWTagCell(const QString &name, QWidget *parent = nullptr);
    void setTagName(const QString &name) { setText(name); }
    static QFont textFont();
    // The name's size in the cell's font plus the padding on each side.
    static QSizeF sizeWithTagName(const QString &name);

    QColor backgroundColor() const { return m_backgroundColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor;
};

// The tag field's icon: a template image, painted in the theme's main colour. The program sets the
// picture once (the window set-up); until then the field draws its own.
class TWTagIconCell
{
public:
    struct Appearance
    {
        QImage image;
    };
    static Appearance &appearance();
};

// The input; reports a backspace in its empty text and a typed comma to the field.
class TWTagInputField : public QLineEdit
{
public:
    explicit TWTagInputField(TWTagField *field);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TWTagField *m_field;
};

class TWTagField : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kMinimumWidthForInputField = 80;

    explicit TWTagField(QWidget *parent = nullptr);

    QStringList tags() const { return m_tags; }
    void setTags(const QStringList &tags);
    void addTag(const QString &name, bool selectInputField = false);
    // Nothing happens when there is no tag.
    void removeLastTag(bool selectInputField = false);
    // Ends editing: typed text becomes a tag as with Return.
    void commit();

    QLineEdit *inputTextField() const { return m_input; }
    // Not owned.
    void setTagFieldDelegate(TWTagFieldDelegate *delegate) { m_delegate = delegate; }
    qreal minimumWidthForInputField() const { return m_minimumWidthForInputField; }
    void setMinimumWidthForInputField(qreal width);

    const TWTagFieldLayout &layout() const { return m_layout; }
    QSizeF contentSize() const { return m_contentSize; }
    // The frames of the last layout, by section.
    const QList<QList<QRectF>> &itemFrames() const { return m_frames; }
    static QSizeF iconSize();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The input's reports (called by the input).
    void inputDidBackspaceWhenEmpty();
    bool inputShouldReturn();

signals:
    void tagsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void relayout();
    QList<QList<qreal>> itemWidths() const;

    QStringList m_tags;
    QList<TWTagCell *> m_cells;
    QLabel *m_icon;
    TWTagInputField *m_input;
    TWTagFieldDelegate *m_delegate = nullptr;
    qreal m_minimumWidthForInputField = kMinimumWidthForInputField;
    TWTagFieldLayout m_layout;
    QList<QList<QRectF>> m_frames;
    QSizeF m_contentSize;
};
