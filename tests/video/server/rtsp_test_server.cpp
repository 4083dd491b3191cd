// A small RTSP server for the stream tests: serves a solid-colour test pattern at /test on
// 127.0.0.1, optionally behind basic authentication. Prints its port on standard output once it
// listens, and runs until it is killed or its standard input closes.
//
//   rtsp_test_server [--size WxH] [--colour 0xAARRGGBB] [--user NAME --password SECRET]

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs on any readiness of standard input, so a single byte written to it ends the server just as
// closing it does. Returning FALSE removes the watch.
gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    std::string size = "320x240";
    std::string colour = "0xff2040c0";
    std::string user, password;
    // Arguments are read as key and value pairs: an unknown key is skipped with its value, and a
    // last key without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--size")
            size = argv[i + 1];
        else if (key == "--colour")
            colour = argv[i + 1];
        else if (key == "--user")
            user = argv[i + 1];
        else if (key == "--password")
            password = argv[i + 1];
    }
    // "320x240" splits at index 3 into "320" and "240". Without an 'x', npos + 1 wraps to 0, so
    // "240" gives 240 for both sides.
    const std::size_t x = size.find('x');
    const std::string w = size.substr(0, x), h = size.substr(x + 1);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    // Port 0 lets the system pick a free port, which is known only after attaching.
    gst_rtsp_server_set_service(server, "0");
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    // The factory finds the stream's payloader by the name pay0. A keyframe at least every 15
    // frames, at 15 frames a second, lets a client joining the shared stream start decoding within
    // about a second.
    const std::string launch = "( videotestsrc is-live=true pattern=solid-color foreground-color=" + colour +
                               " ! video/x-raw,width=" + w + ",height=" + h +
                               ",framerate=15/1 ! vp8enc deadline=1 keyframe-max-dist=15 ! rtpvp8pay name=pay0 pt=96 )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);

    if (!user.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        // "user" is a role, not the login name, and must match the role given to the factory
        // below.
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
        gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The mount points take ownership of the factory, so it is not unreferenced here.
    gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("%d\n", gst_rtsp_server_get_bound_port(server));
    // Output to a pipe is block buffered, so without the flush a parent process would wait for the
    // port.
    std::fflush(stdout);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
    g_main_loop_run(loop);
    return 0;
}
