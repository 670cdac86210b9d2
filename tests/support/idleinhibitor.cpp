// SPDX-License-Identifier: MIT
//
// A small Wayland client that holds an idle inhibitor, as a video player does while it shows a
// film: a toplevel window with a 64x64 buffer (compositors honour an inhibitor only on a surface
// that is shown) and a zwp_idle_inhibitor_v1 on it. Prints "inhibiting" once the inhibitor is
// made and runs until it is ended or the compositor goes.

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Holds the globals that announce() binds and the flag the xdg_surface configure handler sets;
// main() checks that all four globals are bound before making any surface.
struct Client
{
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    xdg_wm_base *wmBase = nullptr;
    zwp_idle_inhibit_manager_v1 *inhibitManager = nullptr;
    bool isConfigured = false;
};

// Binds each global this client needs at a fixed version as the registry announces it and ignores
// every other interface, so one roundtrip fills in the Client passed as data.
void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *client = static_cast<Client *>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        client->compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        client->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        client->wmBase = static_cast<xdg_wm_base *>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
        client->inhibitManager = static_cast<zwp_idle_inhibit_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
}

// A global's removal is ignored: the client keeps the objects it already bound.
const wl_registry_listener RegistryListener = { announce, [](void *, wl_registry *, uint32_t) {} };

// Each ping is answered with a pong, so the compositor does not treat the client as unresponsive
// during its long run.
const xdg_wm_base_listener WmBaseListener = {
    [](void *, xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

// xdg-shell allows no buffer on a surface before its first configure is acknowledged, so the ack
// comes first and the flag then lets main() go on to attach the buffer.
const xdg_surface_listener SurfaceListener = {
    [](void *data, xdg_surface *surface, uint32_t serial) {
        xdg_surface_ack_configure(surface, serial);
        static_cast<Client *>(data)->isConfigured = true;
    },
};

// Every toplevel event is ignored, a close request included, so only the end of the connection
// stops the program.
const xdg_toplevel_listener ToplevelListener = {
    [](void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {},
    [](void *, xdg_toplevel *) {},
    [](void *, xdg_toplevel *, int32_t, int32_t) {},
    [](void *, xdg_toplevel *, wl_array *) {},
};

// For size 64 the stride is 256 bytes and the pool 16384 bytes; the pixels are filled with 0x80
// (mid grey in XRGB8888) and unmapped at once, because after wl_shm_create_pool the shared memory
// is reached through the file descriptor.
wl_buffer *makeBuffer(wl_shm *shm, int size)
{
    const int stride = size * 4;
    const int bytes = stride * size;
    const int fd = memfd_create("idle-inhibitor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, bytes) != 0)
        return nullptr;
    void *pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::memset(pixels, 0x80, bytes);
    munmap(pixels, bytes);
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, bytes);
    wl_buffer *buffer
        = wl_shm_pool_create_buffer(pool, 0, size, size, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer outlives its pool and the closed descriptor; the compositor keeps the memory the
    // buffer refers to.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Returns the exit status so that main() can return fail() directly.
int fail(const char *why)
{
    std::fprintf(stderr, "idle-inhibitor: %s\n", why);
    return 1;
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return fail("cannot connect to the compositor");
    Client client;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &client);
    // One roundtrip delivers every global announcement before the check below.
    wl_display_roundtrip(display);
    if (!client.compositor || !client.shm || !client.wmBase || !client.inhibitManager)
        return fail(
            "the compositor lacks wl_compositor, wl_shm, xdg_wm_base or the idle inhibitor");
    xdg_wm_base_add_listener(client.wmBase, &WmBaseListener, nullptr);

    wl_surface *surface = wl_compositor_create_surface(client.compositor);
    xdg_surface *shellSurface = xdg_wm_base_get_xdg_surface(client.wmBase, surface);
    xdg_surface_add_listener(shellSurface, &SurfaceListener, &client);
    xdg_toplevel *toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &ToplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "idle-inhibitor");
    // The first commit, with no buffer, asks the compositor for the configure that the loop below
    // waits for.
    wl_surface_commit(surface);
    while (!client.isConfigured) {
        if (wl_display_dispatch(display) < 0)
            return fail("the compositor went away");
    }
    wl_buffer *buffer = makeBuffer(client.shm, 64);
    if (!buffer)
        return fail("no shared memory for a buffer");
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, 64, 64);
    // The inhibitor is created before the commit that shows the buffer, so it applies to a surface
    // that is shown.
    zwp_idle_inhibit_manager_v1_create_inhibitor(client.inhibitManager, surface);
    wl_surface_commit(surface);
    // Waits until the compositor has processed the commit and the inhibitor, so "inhibiting" is
    // printed only after that.
    wl_display_roundtrip(display);
    std::puts("inhibiting");
    std::fflush(stdout);
    // wl_display_dispatch returns a negative value once the connection ends, and the program then
    // exits with status 0.
    while (wl_display_dispatch(display) >= 0) { }
    return 0;
}
