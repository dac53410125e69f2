#pragma once
// A windowless picture control: one picture of an image list, or a picture the caller
// gives, drawn centred with white as the transparent colour.

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrova {

using TImageList = QList<QPixmap>;

class TPanelEx : public QWidget {
    Q_OBJECT
public:
    explicit TPanelEx(QWidget* aParent = nullptr);

    int ImageIndex() const { return fImageIndex; }
    // Neither setter repaints.
    void SetImageIndex(int Value);
    void SetImageList(const std::optional<TImageList>& Value);
    // The caller's picture, painted from now on in place of the list's; a null pixmap goes
    // back to the list's picture. The panel keeps its own copy and never draws into it.
    void SetImage(const QPixmap& Value);
    // What the panel paints.
    const QPixmap& Image() const;

    std::function<void(TPanelEx& aSender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateBitmap();

    std::optional<TImageList> fImageList;
    int fImageIndex = -1;
    QPixmap fBitmap; // the panel's own, filled from the list
    QPixmap fImage;  // the caller's
};

} // namespace kestrova
