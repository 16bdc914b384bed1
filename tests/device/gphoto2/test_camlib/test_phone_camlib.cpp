// A libgphoto2 driver that plays an iPhone for the tests. It serves a real folder (the port
// "disk:/folder") as the phone's storage tree and shows what the directory driver cannot: HEIC and AAE
// files, the placeholder storage of a locked phone, "PTP Access Denied", events, transfers that break
// off, partial reads, and the ways libgphoto2 2.5.30's PTP driver misreports deletions. Texts that the
// PTP driver translates come translated here too. Built without sanitizers: libgphoto2 loads it with
// dlopen.
//
// Each folder at the top is a storage ("store_00010001"); none at all is a phone without storage.
// In the folder, read afresh at every call:
//   .phone    one setting a line:
//               serial TEXT       the PTP serial number the summary shows
//               deny              every listing fails as a locked phone's does
//               deny-open         opening fails as a locked phone's does
//               fail NAME BYTES   downloading NAME delivers BYTES bytes, then the transfer breaks off
//               vanish NAME BYTES likewise, and the phone answers nothing more (unplugged mid-copy)
//               nodelete          deletion is not supported
//               slow-open MS      opening writes ".opening", takes MS milliseconds, then writes ".opened"
//               object-cache      listings come from the objects seen when the session opened, minus
//                                 those this session deleted, as the PTP driver's own cache answers
//               refuse-delete NAME  deleting NAME is refused by the phone: logged, answered as success
//               keep-delete NAME    deleting NAME is answered as success, and the file stays
//               twin NAME         the folder of NAME holds a second file of that name, which the
//                                 listing leaves out and logs, as 2.5.30's PTP driver does
//               automatic BYTES   every X.HEIC shows as X.JPG, BYTES larger, as an iPhone whose "Transfer
//                                 to Mac or PC" is "Automatic" converts it (the bytes served stay the
//                                 HEIC's: their header is what the conversion keeps)
//             Deleting a name the phone does not have deletes every file of the storage, as 2.5.30
//             does when it sends DeleteObject with the all-objects handle.
//   .reads    one line per partial read, "NAME OFFSET LENGTH", appended by the driver
//   .events   one event a line, each delivered once, in order:
//               FILE_ADDED FOLDER NAME | FOLDER_ADDED FOLDER NAME | TEXT ANY TEXT
//   .previews/NAME.jpg   the phone's own preview of NAME in the same folder

#include <gphoto2/gphoto2-library.h>
#include <gphoto2/gphoto2-port-log.h>
#include <gphoto2/gphoto2-result.h>

#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const modelName = "Quelmar Test Phone";

// The PTP driver's texts reach programs through libgphoto2's translation domain.
const char* translated(const char* english) {
    return dgettext("libgphoto2-6", english);
}

struct Settings {
    std::string serial;
    bool deny = false;
    bool denyOpen = false;
    bool noDelete = false;
    bool objectCache = false;
    long slowOpenMs = 0;
    std::set<std::string> refuseDelete;
    std::set<std::string> keepDelete;
    std::set<std::string> twins;
    std::string failName;
    long failBytes = 0;
    bool vanishAfterFailing = false;
    long automaticGrowth = -1; ///< below 0: originals are shown
};

struct Phone {
    std::string root;
    std::size_t eventsDelivered = 0;
    bool vanished = false;
    // With "object-cache": the files of each folder as the session first saw them.
    std::map<std::string, std::set<std::string>> seenFiles;
};

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

Settings readSettings(const Phone& phone) {
    Settings settings;
    for (const std::string& line : readLines(phone.root + "/.phone")) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "serial") {
            words >> settings.serial;
        } else if (key == "deny") {
            settings.deny = true;
        } else if (key == "deny-open") {
            settings.denyOpen = true;
        } else if (key == "nodelete") {
            settings.noDelete = true;
        } else if (key == "slow-open") {
            words >> settings.slowOpenMs;
        } else if (key == "object-cache") {
            settings.objectCache = true;
        } else if (key == "refuse-delete" || key == "keep-delete") {
            std::string name;
            words >> name;
            (key == "refuse-delete" ? settings.refuseDelete : settings.keepDelete).insert(name);
        } else if (key == "twin") {
            std::string name;
            words >> name;
            settings.twins.insert(name);
        } else if (key == "automatic") {
            words >> settings.automaticGrowth;
        } else if (key == "fail" || key == "vanish") {
            words >> settings.failName >> settings.failBytes;
            settings.vanishAfterFailing = key == "vanish";
        }
    }
    return settings;
}

Phone& phoneOf(void* data) {
    return *static_cast<Phone*>(data);
}

std::string pathOf(const Phone& phone, const char* folder, const char* name = nullptr) {
    std::string path = phone.root + folder;
    if (name) {
        if (path.back() != '/') {
            path += '/';
        }
        path += name;
    }
    return path;
}

bool hasExtension(const std::string& name, const char* upper, const char* lower) {
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return extension == upper || extension == lower;
}

std::string withExtension(const std::string& name, const char* extension) {
    return name.substr(0, name.rfind('.') + 1) + extension;
}

/// The name a listing shows for a file of the folder.
std::string shownName(const Settings& settings, const std::string& name) {
    return settings.automaticGrowth >= 0 && hasExtension(name, "HEIC", "heic") ? withExtension(name, "JPG")
                                                                               : name;
}

/// The file of the folder that a shown name stands for.
std::string storedPath(const Phone& phone, const Settings& settings, const char* folder, const char* name) {
    const std::string path = pathOf(phone, folder, name);
    struct stat info {};
    if (settings.automaticGrowth < 0 || !hasExtension(name, "JPG", "jpg") || stat(path.c_str(), &info) == 0) {
        return path;
    }
    return pathOf(phone, folder, withExtension(name, "HEIC").c_str());
}

int denied(GPContext* context) {
    gp_context_error(context, "%s", translated("PTP Access Denied"));
    return GP_ERROR;
}

int gone(GPContext* context) {
    gp_context_error(context, "Could not find the requested device on the USB port");
    return GP_ERROR_IO_USB_FIND;
}

int list(Phone& phone, const char* folder, CameraList* list, GPContext* context, bool folders) {
    if (phone.vanished) {
        return gone(context);
    }
    const Settings settings = readSettings(phone);
    if (settings.deny) {
        return denied(context);
    }
    if (!folders && settings.objectCache && phone.seenFiles.count(folder) != 0) {
        for (const std::string& name : phone.seenFiles[folder]) {
            gp_list_append(list, name.c_str(), nullptr);
        }
        return GP_OK;
    }
    DIR* dir = opendir(pathOf(phone, folder).c_str());
    if (!dir) {
        return GP_ERROR_DIRECTORY_NOT_FOUND;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat info {};
        if (stat(pathOf(phone, folder, entry->d_name).c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode) == folders) {
            gp_list_append(list, folders ? entry->d_name : shownName(settings, entry->d_name).c_str(), nullptr);
            if (!folders && settings.twins.count(entry->d_name) != 0) {
                gp_log(GP_LOG_ERROR, "file_list_func [library.c:7688]",
                       "Duplicate filename '%s' in folder '%s'. Ignoring nth entry.\n", entry->d_name,
                       folder);
            }
            if (!folders && settings.objectCache) {
                phone.seenFiles[folder].insert(entry->d_name);
            }
        }
    }
    closedir(dir);
    return GP_OK;
}

int listFiles(CameraFilesystem*, const char* folder, CameraList* names, void* data, GPContext* context) {
    return list(phoneOf(data), folder, names, context, false);
}

int listFolders(CameraFilesystem*, const char* folder, CameraList* names, void* data, GPContext* context) {
    return list(phoneOf(data), folder, names, context, true);
}

const char* mimeTypeOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (extension == "JPG" || extension == "jpg") {
        return GP_MIME_JPEG;
    }
    if (extension == "MOV" || extension == "mov") {
        return GP_MIME_QUICKTIME;
    }
    return GP_MIME_UNKNOWN; // as libgphoto2 2.5.30 reports HEIC and AAE
}

int fileInfo(CameraFilesystem*, const char* folder, const char* name, CameraFileInfo* info, void* data,
             GPContext* context) {
    const Phone& phone = phoneOf(data);
    if (phone.vanished) {
        return gone(context);
    }
    const Settings settings = readSettings(phone);
    if (settings.deny) {
        return denied(context);
    }
    struct stat status {};
    const std::string path = storedPath(phone, settings, folder, name);
    if (stat(path.c_str(), &status) != 0) {
        return GP_ERROR_FILE_NOT_FOUND;
    }
    if (path != pathOf(phone, folder, name)) {
        status.st_size += settings.automaticGrowth;
    }
    std::memset(info, 0, sizeof *info);
    info->file.fields =
        static_cast<CameraFileInfoFields>(GP_FILE_INFO_SIZE | GP_FILE_INFO_TYPE | GP_FILE_INFO_MTIME);
    info->file.size = static_cast<uint64_t>(status.st_size);
    info->file.mtime = status.st_mtime;
    std::snprintf(info->file.type, sizeof info->file.type, "%s", mimeTypeOf(name));
    return GP_OK;
}

int appendFrom(const std::string& path, CameraFile* file, long limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return GP_ERROR_FILE_NOT_FOUND;
    }
    char buffer[65536];
    long sent = 0;
    int result = GP_OK;
    for (;;) {
        const long wanted = limit >= 0 ? std::min<long>(sizeof buffer, limit - sent) : long(sizeof buffer);
        const ssize_t got = wanted > 0 ? read(fd, buffer, static_cast<size_t>(wanted)) : 0;
        if (got <= 0) {
            break;
        }
        result = gp_file_append(file, buffer, static_cast<unsigned long>(got));
        if (result < GP_OK) {
            break;
        }
        sent += got;
    }
    close(fd);
    return result;
}

int getFile(CameraFilesystem*, const char* folder, const char* name, CameraFileType type, CameraFile* file,
            void* data, GPContext* context) {
    Phone& phone = phoneOf(data);
    if (phone.vanished) {
        return gone(context);
    }
    const Settings settings = readSettings(phone);
    if (settings.deny) {
        return denied(context);
    }
    if (type == GP_FILE_TYPE_PREVIEW) {
        const std::string preview =
            pathOf(phone, folder, (std::string(".previews/") + name + ".jpg").c_str());
        return access(preview.c_str(), R_OK) == 0 ? appendFrom(preview, file, -1) : GP_ERROR_NOT_SUPPORTED;
    }
    if (type != GP_FILE_TYPE_NORMAL) {
        return GP_ERROR_NOT_SUPPORTED;
    }
    if (settings.failName == name) {
        appendFrom(storedPath(phone, settings, folder, name), file, settings.failBytes);
        phone.vanished = settings.vanishAfterFailing;
        gp_context_error(context, "PTP I/O Error");
        return GP_ERROR_IO_READ;
    }
    const std::string path = storedPath(phone, settings, folder, name);
    const int result = appendFrom(path, file, -1);
    if (result == GP_OK && path != pathOf(phone, folder, name)) {
        const std::string zeros(static_cast<size_t>(settings.automaticGrowth), '\0');
        return gp_file_append(file, zeros.data(), zeros.size());
    }
    return result;
}

void deleteEveryFile(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.') {
            continue;
        }
        const std::string child = path + '/' + name;
        struct stat info {};
        if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            deleteEveryFile(child);
        } else if (name[0] != '.') {
            unlink(child.c_str());
        }
    }
    closedir(dir);
}

int deleteFile(CameraFilesystem*, const char* folder, const char* name, void* data, GPContext* context) {
    Phone& phone = phoneOf(data);
    if (phone.vanished) {
        return gone(context);
    }
    const Settings settings = readSettings(phone);
    if (settings.deny) {
        return denied(context);
    }
    if (settings.noDelete) {
        return GP_ERROR_NOT_SUPPORTED;
    }
    phone.seenFiles[folder].erase(name);
    if (settings.refuseDelete.count(name) != 0) {
        gp_log(GP_LOG_ERROR, "ptp2/library.c", "'ptp_deleteobject(params, oid, 0)' failed: %s (0x%04x)",
               translated("PTP Access Denied"), 0x200f);
        return GP_OK;
    }
    if (settings.keepDelete.count(name) != 0) {
        return GP_OK;
    }
    if (unlink(storedPath(phone, settings, folder, name).c_str()) != 0) {
        const std::string path = pathOf(phone, folder);
        const std::size_t storageEnd = path.find('/', phone.root.size() + 1);
        deleteEveryFile(storageEnd == std::string::npos ? path : path.substr(0, storageEnd));
    }
    return GP_OK;
}

int readFile(CameraFilesystem*, const char* folder, const char* name, CameraFileType type, uint64_t offset,
             char* buffer, uint64_t* size, void* data, GPContext* context) {
    const Phone& phone = phoneOf(data);
    if (phone.vanished) {
        return gone(context);
    }
    const Settings settings = readSettings(phone);
    if (settings.deny) {
        return denied(context);
    }
    if (type != GP_FILE_TYPE_NORMAL) {
        return GP_ERROR_NOT_SUPPORTED;
    }
    std::ofstream(phone.root + "/.reads", std::ios::app) << name << ' ' << offset << ' ' << *size << '\n';
    const std::string path = storedPath(phone, settings, folder, name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return GP_ERROR_FILE_NOT_FOUND;
    }
    ssize_t got = pread(fd, buffer, static_cast<size_t>(*size), static_cast<off_t>(offset));
    struct stat status {};
    fstat(fd, &status);
    close(fd);
    if (got < 0) {
        return GP_ERROR_IO_READ;
    }
    // A converted file is as long as its listing says: what the HEIC lacks reads as zeros.
    if (path != pathOf(phone, folder, name)) {
        const long long end = std::min<long long>(static_cast<long long>(offset + *size),
                                                  status.st_size + settings.automaticGrowth);
        if (static_cast<long long>(offset) + got < end) {
            std::memset(buffer + got, 0, static_cast<size_t>(end - static_cast<long long>(offset) - got));
            got = static_cast<ssize_t>(end - static_cast<long long>(offset));
        }
    }
    *size = static_cast<uint64_t>(got);
    return GP_OK;
}

int storageInfo(CameraFilesystem*, CameraStorageInformation** storages, int* count, void* data,
                GPContext* context) {
    const Phone& phone = phoneOf(data);
    if (phone.vanished) {
        return gone(context);
    }
    if (readSettings(phone).deny) {
        return denied(context);
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(phone.root.c_str())) {
        while (dirent* entry = readdir(dir)) {
            struct stat info {};
            if (entry->d_name[0] != '.' && stat(pathOf(phone, "/", entry->d_name).c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode)) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    *count = static_cast<int>(names.size());
    *storages = static_cast<CameraStorageInformation*>(
        std::calloc(std::max<std::size_t>(names.size(), 1), sizeof(CameraStorageInformation)));
    for (std::size_t index = 0; index < names.size(); ++index) {
        (*storages)[index].fields = GP_STORAGEINFO_BASE;
        std::snprintf((*storages)[index].basedir, sizeof(*storages)[index].basedir, "/%s",
                      names[index].c_str());
    }
    return GP_OK;
}

int summary(Camera* camera, CameraText* text, GPContext*) {
    const Settings settings = readSettings(*reinterpret_cast<Phone*>(camera->pl));
    std::snprintf(text->text, sizeof text->text,
                  "Manufacturer: Apple Inc.\nModel: iPhone\n  Version: 17.0\n");
    const std::size_t used = std::strlen(text->text);
    std::snprintf(text->text + used, sizeof text->text - used, translated("  Serial Number: %s\n"),
                  settings.serial.c_str());
    return GP_OK;
}

void* eventPath(const std::string& folder, const std::string& name) {
    auto* path = static_cast<CameraFilePath*>(std::calloc(1, sizeof(CameraFilePath)));
    std::snprintf(path->folder, sizeof path->folder, "%s", folder.c_str());
    std::snprintf(path->name, sizeof path->name, "%s", name.c_str());
    return path;
}

// Like a phone, the wait lasts its whole timeout unless an event comes; new lines are noticed quickly.
int waitForEvent(Camera* camera, int timeout, CameraEventType* type, void** data, GPContext*) {
    Phone& phone = *reinterpret_cast<Phone*>(camera->pl);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    *type = GP_EVENT_TIMEOUT;
    *data = nullptr;
    do {
        const std::vector<std::string> lines = readLines(phone.root + "/.events");
        if (lines.size() > phone.eventsDelivered) {
            std::istringstream words(lines[phone.eventsDelivered++]);
            std::string kind, folder, name;
            words >> kind;
            if (kind == "TEXT") {
                std::string rest;
                std::getline(words >> std::ws, rest);
                *type = GP_EVENT_UNKNOWN;
                *data = strdup(rest.c_str());
            } else {
                words >> folder >> name;
                *type = kind == "FOLDER_ADDED" ? GP_EVENT_FOLDER_ADDED : GP_EVENT_FILE_ADDED;
                *data = eventPath(folder, name);
            }
            return GP_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return GP_OK;
}

int cameraExit(Camera* camera, GPContext*) {
    delete reinterpret_cast<Phone*>(camera->pl);
    camera->pl = nullptr;
    return GP_OK;
}

CameraFilesystemFuncs filesystemFunctions() {
    CameraFilesystemFuncs functions{};
    functions.file_list_func = listFiles;
    functions.folder_list_func = listFolders;
    functions.get_info_func = fileInfo;
    functions.get_file_func = getFile;
    functions.del_file_func = deleteFile;
    functions.read_file_func = readFile;
    functions.storage_info_func = storageInfo;
    return functions;
}

} // namespace

extern "C" {

int camera_id(CameraText* id) {
    std::snprintf(id->text, sizeof id->text, "quelmar-test-phone");
    return GP_OK;
}

int camera_abilities(CameraAbilitiesList* list) {
    CameraAbilities abilities{};
    std::snprintf(abilities.model, sizeof abilities.model, "%s", modelName);
    abilities.status = GP_DRIVER_STATUS_PRODUCTION;
    abilities.port = GP_PORT_DISK;
    abilities.file_operations =
        static_cast<CameraFileOperation>(GP_FILE_OPERATION_PREVIEW | GP_FILE_OPERATION_DELETE);
    return gp_abilities_list_append(list, abilities);
}

int camera_init(Camera* camera, GPContext* context) {
    GPPortInfo info;
    char* path = nullptr;
    gp_port_get_info(camera->port, &info);
    gp_port_info_get_path(info, &path);
    auto* phone = new Phone;
    phone->root = std::strncmp(path, "disk:", 5) == 0 ? path + 5 : path;
    const Settings settings = readSettings(*phone);
    if (settings.slowOpenMs > 0) {
        std::ofstream(phone->root + "/.opening");
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.slowOpenMs));
        std::ofstream(phone->root + "/.opened");
    }
    if (settings.denyOpen) {
        delete phone;
        return denied(context);
    }
    camera->pl = reinterpret_cast<CameraPrivateLibrary*>(phone);
    camera->functions->exit = cameraExit;
    camera->functions->summary = summary;
    camera->functions->wait_for_event = waitForEvent;
    static CameraFilesystemFuncs functions = filesystemFunctions();
    return gp_filesystem_set_funcs(camera->fs, &functions, phone);
}
}
