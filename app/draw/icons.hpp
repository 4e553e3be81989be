// Application icons for the panels, found off the main thread: a paint takes what is cached
// (the generic glyph until a picture lands) and never waits on a file or the X server.
#pragma once

#include "platform/painter.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pallwick::mac::draw {

// What an icon is found by: the window whose own icon comes first (0 for none), then its
// application (a bundle, a desktop entry or a program), at a side in pixels.
struct IconKey {
    int64_t window = 0;
    std::string path;
    int side = 32;

    friend auto operator<=>(const IconKey&, const IconKey&) = default;
};

// Finds a picture for the key; null when nothing readable is there. Runs on the icons thread.
using IconLoader = std::function<platform::ImageRef(const IconKey& key)>;

class Icons {
  public:
    // `landed` runs on the icons thread each time a picture differing from the one shown
    // lands; it should ask the main thread to paint again. Without it nothing could be
    // painted again later, so pictures are found on the spot (one-off renders).
    Icons(IconLoader load, std::function<void()> landed);
    ~Icons();
    Icons(const Icons&) = delete;
    Icons& operator=(const Icons&) = delete;

    // The picture now: the one found, else the generic glyph while it is looked for.
    platform::ImageRef get(const IconKey& key);
    // Looks again at every key: one whose application's file changed since is found afresh.
    void recheck();
    // Waits until every key asked for has been looked at.
    void settle();
    // Ends the icons thread once its current look is done: the process may exit after, with
    // no thread inside the window system's or the toolkit's libraries. Nothing is looked for
    // afterwards.
    void stop();

  private:
    struct Found {
        platform::ImageRef image;
        std::filesystem::file_time_type stamp{};
        bool looked = false;
    };
    void work();
    void look(const IconKey& key);

    IconLoader load_;
    std::function<void()> landed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<IconKey, Found> found_;
    std::deque<IconKey> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// This machine's icons: a window's `_NET_WM_ICON`, then a bundle's icon file, then the
// desktop entry's icon from the icon theme.
IconLoader app_icon_loader();

} // namespace pallwick::mac::draw
