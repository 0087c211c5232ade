#pragma once

#include "platform/photos/Asset.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace corvellane {

class PhotoLibrary;

// A small thumbnail of one photo on black, asked for at its side in pixels
// (points times the screen's scale). Its builder gives it its frame.
class AssetThumbnail : public QWidget
{
    Q_OBJECT

public:
    explicit AssetThumbnail(PhotoLibrary* library, QWidget* parent = nullptr);
    AssetThumbnail(const Asset& asset, PhotoLibrary* library, double side, QWidget* parent = nullptr);
    ~AssetThumbnail() override;

    // A photo with another identifier starts a new load while the view is shown.
    void setAsset(const Asset& asset);
    const Asset& asset() const { return m_asset; }
    void setSide(double points) { m_side = points; }
    double side() const { return m_side; }

    const QImage& image() const { return m_image; }
    std::optional<int> request() const { return m_request; }
    // The side in pixels the last load asked for.
    double requestedSide() const { return m_requestedSide; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void cancel();

    PhotoLibrary* m_library;
    Asset m_asset;
    double m_side = 0;
    double m_requestedSide = 0;
    QImage m_image;
    std::optional<int> m_request;
};

} // namespace corvellane
