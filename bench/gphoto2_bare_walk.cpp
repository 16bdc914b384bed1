/*
 * Times a plain libgphoto2 session from nothing to teardown, as a floor for the other runs to be
 * measured against. The camera is bound to the directory driver and to the given port before it is
 * initialised, then a recursive walk from "/" visits the whole tree. The walk keeps no names or
 * information, only a count of the files that answered.
 */
#include "bench/gphoto2_bare_walk.h"

#include <QElapsedTimer>

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>

#include <cstdio>

// What any program must at least do to know the files: list each folder, ask each file's information.
static int bareWalk(Camera* camera, GPContext* context, const QByteArray& folder) {
    int files = 0;
    CameraList* names = nullptr;
    gp_list_new(&names);
    if (gp_camera_folder_list_files(camera, folder.constData(), names, context) >= GP_OK) {
        for (int index = 0; index < gp_list_count(names); ++index) {
            const char* name = nullptr;
            gp_list_get_name(names, index, &name);
            // The information is dropped; asking for it is the cost being measured, and a file
            // that fails to answer is left out of the count.
            CameraFileInfo info;
            if (gp_camera_file_get_info(camera, folder.constData(), name, &info, context) >= GP_OK) {
                ++files;
            }
        }
    }
    // One list serves both passes at this level, so the file names are cleared before the
    // subfolders are listed.
    gp_list_reset(names);
    if (gp_camera_folder_list_folders(camera, folder.constData(), names, context) >= GP_OK) {
        for (int index = 0; index < gp_list_count(names); ++index) {
            const char* name = nullptr;
            gp_list_get_name(names, index, &name);
            // The root already ends in a slash: "/" gives "/DCIM", and "/DCIM" gives
            // "/DCIM/100APPLE".
            QByteArray child = folder;
            if (folder != "/") {
                child += '/';
            }
            child += name;
            files += bareWalk(camera, context, child);
        }
    }
    // Each level of the recursion owns its list, which must outlive the loop because the names
    // point into it.
    gp_list_free(names);
    return files;
}

double bareRun(const QByteArray& port) {
    QElapsedTimer clock;
    clock.start();
    GPContext* context = gp_context_new();
    Camera* camera = nullptr;
    gp_camera_new(&camera);
    CameraAbilitiesList* abilitiesList = nullptr;
    gp_abilities_list_new(&abilitiesList);
    gp_abilities_list_load(abilitiesList, context);
    CameraAbilities abilities;
    gp_abilities_list_get_abilities(
        abilitiesList, gp_abilities_list_lookup_model(abilitiesList, directoryModel),
        &abilities);
    gp_camera_set_abilities(camera, abilities);
    gp_abilities_list_free(abilitiesList);
    GPPortInfoList* ports = nullptr;
    gp_port_info_list_new(&ports);
    gp_port_info_list_load(ports);
    GPPortInfo info;
    gp_port_info_list_get_info(ports, gp_port_info_list_lookup_path(ports, port.constData()), &info);
    gp_camera_set_port_info(camera, info);
    gp_port_info_list_free(ports);
    // Stays -1 when the camera cannot be initialised, which tells a failed start from an empty
    // folder (0); the time is returned either way.
    int files = -1;
    if (gp_camera_init(camera, context) >= GP_OK) {
        files = bareWalk(camera, context, "/");
        gp_camera_exit(camera, context);
    }
    gp_camera_free(camera);
    gp_context_unref(context);
    // Read after the teardown, so the seconds include loading the drivers and ports and closing
    // the camera.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("  bare     %6.2f s (%d archivos)\n", seconds, files);
    return seconds;
}

