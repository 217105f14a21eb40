/*
 * Converts raw RGBA bytes to images and keeps count of textures shared through handles. Each
 * handle holds the manager and an id, and passes its calls to the manager, which guards its
 * records and the pending delta with one mutex. Allocations and updates queue images, and the last
 * release of an id queues its removal. take_delta hands over all that has gathered since the last
 * call, for a renderer to apply.
 */
#include "tambrelo/toolkit/texture.hpp"

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::toolkit {

namespace {

template <class Convert>
ColorImage image_from_bytes(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba, Convert convert) {
  TAMBRELO_INVARIANT(rgba.size() == w * h * 4, "image bytes do not match its size");
  ColorImage image(w, h);
  for (std::size_t i = 0; i < w * h; ++i) {
    // Pixel i takes four bytes from 4 * i: pixel 2 reads bytes 8 to 11.
    image.pixels[i] = convert(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]);
  }
  return image;
}

}  // namespace

ColorImage ColorImage::from_rgba_unmultiplied(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) {
  return image_from_bytes(w, h, rgba, Color32::from_rgba_unmultiplied);
}

ColorImage ColorImage::from_rgba_premultiplied(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) {
  return image_from_bytes(w, h, rgba, Color32::from_rgba_premultiplied);
}

ColorImage ColorImage::region(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
  // The end is exclusive: in an image 10 wide, x = 8 takes w = 2 but not w = 3.
  TAMBRELO_INVARIANT(x + w <= width && y + h <= height, "image region outside the image");
  ColorImage out(w, h);
  for (std::size_t row = 0; row < h; ++row) {
    // Rows lie end to end in the full image's width: with width 10, x = 2, y = 3, row 1 starts at
    // pixel 42.
    const Color32* src = &pixels[(y + row) * width + x];
    std::copy(src, src + w, out.pixels.begin() + static_cast<std::ptrdiff_t>(row * w));
  }
  return out;
}

// The argument must be the later delta: sets keep their order, so a patch still lands after the
// image it changes.
void TexturesDelta::append(TexturesDelta other) {
  for (auto& s : other.set) {
    set.push_back(std::move(s));
  }
  free.insert(free.end(), other.free.begin(), other.free.end());
}

TextureHandle::TextureHandle(const TextureHandle& o) : manager_(o.manager_), id_(o.id_) {
  if (manager_) {
    manager_->retain(id_);
  }
}

TextureHandle& TextureHandle::operator=(const TextureHandle& o) {
  if (this != &o) {
    // The copy takes its own count before the move assignment releases the old texture. The move
    // leaves it without a manager, so its destructor releases nothing.
    TextureHandle copy(o);
    *this = std::move(copy);
  }
  return *this;
}

TextureHandle::TextureHandle(TextureHandle&& o) noexcept : manager_(std::move(o.manager_)), id_(o.id_) {}

TextureHandle& TextureHandle::operator=(TextureHandle&& o) noexcept {
  if (this != &o) {
    release();
    manager_ = std::move(o.manager_);
    id_ = o.id_;
  }
  return *this;
}

TextureHandle::~TextureHandle() { release(); }

void TextureHandle::release() {
  if (manager_) {
    manager_->release(id_);
    // Dropping the manager makes a second release do nothing, so one handle gives back one count.
    manager_.reset();
  }
}

std::array<std::size_t, 2> TextureHandle::size() const {
  if (!manager_) {
    return {0, 0};
  }
  auto m = manager_->meta(id_);
  return m ? m->size : std::array<std::size_t, 2>{0, 0};
}

Vec2 TextureHandle::size_vec2() const {
  auto s = size();
  return {static_cast<float>(s[0]), static_cast<float>(s[1])};
}

std::string TextureHandle::name() const {
  if (!manager_) {
    return {};
  }
  auto m = manager_->meta(id_);
  return m ? m->name : std::string{};
}

void TextureHandle::set(ColorImage image, TextureOptions options) {
  if (manager_) {
    manager_->set(id_, ImageDelta{std::move(image), options, std::nullopt});
  }
}

void TextureHandle::set_partial(std::array<std::size_t, 2> pos, ColorImage image, TextureOptions options) {
  if (manager_) {
    manager_->set(id_, ImageDelta{std::move(image), options, pos});
  }
}

TextureHandle TextureManager::alloc(std::string name, ColorImage image, TextureOptions options) {
  TextureId id;
  {
    std::lock_guard lock(mutex_);
    id = TextureId::managed(next_id_++);
    // The size is read here because the next line moves the image away. The count of 1 stands for
    // the handle returned below.
    metas_[id] = TextureMeta{std::move(name), {image.width, image.height}, options, 1};
    delta_.set.emplace_back(id, ImageDelta{std::move(image), options, std::nullopt});
  }
  return TextureHandle(shared_from_this(), id);
}

void TextureManager::set(TextureId id, ImageDelta delta) {
  std::lock_guard lock(mutex_);
  auto it = metas_.find(id);
  if (it != metas_.end()) {
    // A patch has its own, smaller size, so only a whole image changes the recorded one; the
    // options follow either.
    if (delta.is_whole()) {
      it->second.size = {delta.image.width, delta.image.height};
    }
    it->second.options = delta.options;
  } else if (id == kFontTexture && delta.is_whole()) {
    // The font texture does not come from alloc, so its first whole image creates its record.
    metas_[id] = TextureMeta{"font atlas", {delta.image.width, delta.image.height}, delta.options, 1};
  } else if (id != kFontTexture) {
    return;  // freed already: nothing to patch
  }
  delta_.set.emplace_back(id, std::move(delta));
}

std::optional<TextureMeta> TextureManager::meta(TextureId id) const {
  std::lock_guard lock(mutex_);
  auto it = metas_.find(id);
  if (it == metas_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::size_t TextureManager::live_count() const {
  std::lock_guard lock(mutex_);
  return metas_.size();
}

TexturesDelta TextureManager::take_delta() {
  std::lock_guard lock(mutex_);
  TexturesDelta out = std::move(delta_);
  // A moved-from delta has no promised contents, so it is emptied explicitly before more is
  // queued.
  delta_ = {};
  return out;
}

void TextureManager::retain(TextureId id) {
  std::lock_guard lock(mutex_);
  auto it = metas_.find(id);
  if (it != metas_.end()) {
    ++it->second.retain_count;
  }
}

void TextureManager::release(TextureId id) {
  std::lock_guard lock(mutex_);
  auto it = metas_.find(id);
  if (it == metas_.end()) {
    return;
  }
  // One alloc and one copy make 2, so the second release reaches 0. With the record gone, later
  // updates to an allocated id are dropped in set.
  if (--it->second.retain_count == 0) {
    metas_.erase(it);
    delta_.free.push_back(id);
  }
}

}  // namespace tambrelo::toolkit
