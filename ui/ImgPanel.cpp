/*
 * Paints a picture centred in the widget with white masked out: the caller's pixmap when one is
 * set, otherwise the panel's own 16-pixel square bitmap. UpdateBitmap refills that bitmap from the
 * image list after each change of list or index, and a mouse release inside the widget calls
 * OnClick.
 */
#include "ui/ImgPanel.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>

namespace kestrova {

namespace {
constexpr int cImageSize = 16;
}

TPanelEx::TPanelEx(QWidget* aParent) : QWidget(aParent), fBitmap(cImageSize, cImageSize) {
    fBitmap.fill(Qt::white);
}

void TPanelEx::SetImageIndex(int Value) {
    fImageIndex = Value;
    UpdateBitmap();
}

void TPanelEx::SetImageList(const std::optional<TImageList>& Value) {
    fImageList = Value;
    UpdateBitmap();
}

void TPanelEx::SetImage(const QPixmap& Value) {
    fImage = Value;
}

const QPixmap& TPanelEx::Image() const {
    return fImage.isNull() ? fBitmap : fImage;
}

void TPanelEx::UpdateBitmap() {
    // Without a list the bitmap is left as it was; an index outside the list leaves it all white,
    // which paints as nothing.
    if (!fImageList) return;
    fBitmap.fill(Qt::white);
    if (fImageIndex < 0 || fImageIndex >= fImageList->size()) return;
    QPainter p(&fBitmap);
    p.drawPixmap(0, 0, fImageList->at(fImageIndex));
}

void TPanelEx::paintEvent(QPaintEvent*) {
    QPixmap picture = Image();
    if (picture.isNull()) return;
    picture.setMask(picture.createMaskFromColor(Qt::white));
    QPainter p(this);
    p.drawPixmap(width() / 2 - 8, height() / 2 - 8, picture);
}

void TPanelEx::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()) && OnClick) OnClick(*this);
}

} // namespace kestrova
