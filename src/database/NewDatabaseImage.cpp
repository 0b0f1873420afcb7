// Made by zqb_new_database_image from the schema's statements; not to be edited (see
// NewDatabaseImage.hpp).
// clang-format off
#include "database/NewDatabaseImage.hpp"

#include "database/ByteRuns.hpp"

namespace zqb {
namespace {

using namespace std::string_view_literals;

// The new database file as runs of bytes at their offsets, written out by
// NewDatabaseImageMaker::source from the file that create() made. Each run begins at a nonzero
// byte and ends before a stretch of 16 or more zero bytes, which is left out. Shorter zero
// stretches stay inside the run. Every byte outside printable ASCII, and every quote or backslash,
// is written as a three-digit octal escape. A change to the tables in SQLiteContracts, or to
// currentVersion, reaches these bytes only when the image is made again, never by editing them
// here.
constexpr ByteRun kFileRuns[] = {
    {0,
     "SQLite format 3\000\020\000\002\002\000@  \000\000\000\004\000\000\000\026\000\000\000\000\000"
     "\000\000\000\000\000\000\016\000\000\000\004\000\000\000\000\000\000\000\024\000\000\000\001\000"
     "\000\000\001\000\000\000\001"sv},
    {95,
     "\004\000.c\001\005\000\000\000\001\017\373\000\000\000\000\026\017\373"sv},
    {4094,
     "\025\011\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000"
     "\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001"
     "\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000"
     "\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\001\000\000\000\000\005\000\000\000"
     "\001\005\000\000\000\001"sv},
    {8192,
     "\015\000\000\000\000\020"sv},
    {12288,
     "\012\000\000\000\000\020"sv},
    {16384,
     "\015\000\000\000\015\017\035\000\017\363\017\351\017\336\017\322\017\300\017\243\017\215\017x"
     "\017b\017R\017<\017/\017\035"sv},
    {20253,
     "\020\015\003'\010subscriptions\013\014\003\035\010sdkTools\024\013\003/\010messagingCategory\016"
     "\012\003#\010peopleCards\024\011\003/\010tutorialMarkEntry\023\010\003-\010realPaymentMarks\024"
     "\007\003/\010deviceIdentifiers\033\006\003=\010currencyAccrualResources\020\005\003'\010levelRes"
     "ource\012\004\003\033\010reports\011\003\003\031\010events\010\002\003\027\010users\013\001\003"
     "\035\010projects\015\000\000\000\000\020"sv},
    {24576,
     "\012\000\000\000\000\020"sv},
    {28672,
     "\015\000\000\000\000\020"sv},
    {32768,
     "\015\000\000\000\000\020"sv},
    {36864,
     "\015\000\000\000\000\020"sv},
    {40960,
     "\015\000\000\000\000\020"sv},
    {45056,
     "\015\000\000\000\000\020"sv},
    {49152,
     "\015\000\000\000\000\020"sv},
    {53248,
     "\015\000\000\000\000\020"sv},
    {57344,
     "\015\000\000\000\000\020"sv},
    {61440,
     "\015\000\000\000\000\020"sv},
    {65536,
     "\015\000\000\000\000\020"sv},
    {69632,
     "\015\000\000\000\000\020"sv},
    {73728,
     "\015\000\000\000\000\020"sv},
    {77824,
     "\012\000\000\000\000\020"sv},
    {81920,
     "\015\017\370\000\011\007\201\000\015\364\017\307\015\242\013\267\015w\012\350\011\374\010\355"
     "\007\201\005\366\005\007\004\035\002\344\0027\001\254\017\370"sv},
    {82348,
     "\017\370\005\325"sv},
    {83841,
     "\202i\011\007\027==\001\204etablecurrencyAccrualResourcescurrencyAccrualResources\013CREATE TABL"
     "E currencyAccrualResources (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    userId"
     " INTEGER CONSTRAINT currencyAccrualResources_users_id_fk REFERENCES users(id),\012    type INTEG"
     "ER NOT NULL,\012    name TEXT,\012    amount INTEGER NOT NULL,\012    source TEXT,\012    timest"
     "amp INTEGER NOT NULL\012)\202\014\010\007\027''\001\203WtablelevelResourcelevelResource\012CREAT"
     "E TABLE levelResource (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    userId INTE"
     "GER CONSTRAINT levelResource_users_id_fk REFERENCES users(id),\012    type INTEGER NOT NULL,\012"
     "    name TEXT,\012    amount INTEGER NOT NULL\012)\201i\007\007\027\033\033\001\203)tablereports"
     "reports\011CREATE TABLE reports (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    u"
     "serId INTEGER CONSTRAINT reports_users_id_fk REFERENCES users(id),\012    packagesJson TEXT,\012"
     "    uuid TEXT DEFAULT '{}' NOT NULL\012)\201L\006\007\027\031\031\001\202stableeventsevents\010C"
     "REATE TABLE events (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    code TEXT,\012"
     "    userId INTEGER CONSTRAINT events_users_id_fk REFERENCES users(id),\012    eventJson TEXT\012"
     ")\203=\004\007\027\027\027\001\206Ytableusersusers\006CREATE TABLE users (\012    id INTEGER NOT"
     " NULL PRIMARY KEY AUTOINCREMENT,\012    projectId INTEGER NOT NULL CONSTRAINT users_projects_id_"
     "fk REFERENCES projects(id),\012    level INTEGER DEFAULT 1 NOT NULL,\012    sessionId INTEGER,"
     "\012    userId TEXT,\012    previousUserId TEXT,\012    lastForegroundTime INTEGER,\012    lastB"
     "ackgroundTime INTEGER,\012    isDefaultUser INTEGER,\012    isResourceAggregationEnable INTEGER,"
     "\012UNIQUE(projectId, userId)\012))\005\006\027=\027\001\000indexsqlite_autoindex_users_1users"
     "\007P\003\006\027++\001Ytablesqlite_sequencesqlite_sequence\005CREATE TABLE sqlite_sequence(name"
     ",seq)\203P\001\007\027\035\035\001\206stableprojectsprojects\003CREATE TABLE projects (\012    i"
     "d INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    applicationKey TEXT NOT NULL UNIQUE,\012   "
     " activeUserId INTEGER,\012    trackingAvailable INTEGER,\012    applicationBundle TEXT,\012    a"
     "pplicationVersion TEXT,\012    applicationBuildVersion TEXT,\012    configuration TEXT DEFAULT '"
     "{}' NOT NULL,\012    isReferralSent INTEGER,\012    savedTime INTEGER,\012    categoriesVersion "
     "INTEGER,\012    isMigrated INTEGER DEFAULT 0 NOT NULL\012)/\002\006\027C\035\001\000indexsqlite_"
     "autoindex_projects_1projects\004\000\000\000\010\000\000\000\000\015\010e\000\011\007o\000\016u"
     "\015\206\014\234\013c\012\266\012+\010m\007o\0108"sv},
    {87919,
     "\201F\021\007\027\031\031\001\202gtableclaimsclaims\023CREATE TABLE claims (tableName TEXT NOT N"
     "ULL, rowId INTEGER NOT NULL, owner TEXT NOT NULL, claimedAt INTEGER NOT NULL, bootClaimedAt INTE"
     "GER, PRIMARY KEY (tableName, rowId))+\022\006\027?\031\001\000indexsqlite_autoindex_claims_1clai"
     "ms\024\000\000\000\010\000\000\000\000\203;\020\007\027''\001\2065tablesubscriptionssubscription"
     "s\022CREATE TABLE subscriptions (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    p"
     "rojectId INTEGER NOT NULL CONSTRAINT subscriptions_projects_id_fk REFERENCES projects(id),\012  "
     "  products TEXT DEFAULT '[]',\012    restoredTransaction TEXT DEFAULT '[]',\012    alreadyRestor"
     "ed INTEGER DEFAULT 0 NOT NULL,\012    productIsChanged INTEGER DEFAULT 0 NOT NULL,\012    alread"
     "ySendRestoreEvent INTEGER DEFAULT 0 NOT NULL\012)\201\010\017\007\027\035\035\001\201ctablesdkTo"
     "olssdkTools\021CREATE TABLE sdkTools (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012"
     "    metadata TEXT DEFAULT '[]'\012)\201*\016\007\027//\001\202\003tablemessagingCategorymessagin"
     "gCategory\020CREATE TABLE messagingCategory (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREME"
     "NT,\012    identifier TEXT,\012    buttons TEXT\012)\2026\015\007\027##\001\2043tablepeopleCards"
     "peopleCards\017CREATE TABLE peopleCards (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
     "\012    userId INTEGER CONSTRAINT peopleCardEntry_users_id_fk REFERENCES users(id),\012    json "
     "TEXT,\012    updated INTEGER DEFAULT 0 NOT NULL,\012    cleared INTEGER DEFAULT 0 NOT NULL,\012 "
     "   changedKeys TEXT\012)\201g\014\007\027//\001\202}tabletutorialMarkEntrytutorialMarkEntry\016C"
     "REATE TABLE tutorialMarkEntry (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    use"
     "rId INTEGER CONSTRAINT tutorialMarkEntry_users_id_fk REFERENCES users(id),\012    step INTEGER"
     "\012)\201l\013\007\027--\001\203\013tablerealPaymentMarksrealPaymentMarks\015CREATE TABLE realPa"
     "ymentMarks (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    projectId INTEGER CONS"
     "TRAINT realPaymentMarks_projects_id_fk REFERENCES projects(id),\012    orderId TEXT\012)\203\010"
     "\012\007\027//\001\205?tabledeviceIdentifiersdeviceIdentifiers\014CREATE TABLE deviceIdentifiers"
     " (\012    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\012    projectId INTEGER NOT NULL CONST"
     "RAINT identifiers_projects_id_fk REFERENCES projects(id),\012    deviceIdentifier TEXT,\012    p"
     "reviousDeviceIdentifier TEXT,\012    vorantelId INTEGER,\012    crossPlatformVorantelId INTEGER,"
     "\012    uuid TEXT\012, vorantelIdTimestamp INTEGER)"sv},
};
// The length given is the made file's whole length (bytes.size() in writeRuns). It reaches past
// the last run's end, because the file's trailing zeros are never written as a run.
alignas(8) constexpr auto kFile = spreadByteRuns<90112>(kFileRuns);

// The write-ahead log that the creation left beside the file. SQLITE_FCNTL_PERSIST_WAL kept it on
// disk at the close, after a second commit of the user version. So it is a log already begun, its
// header written, holding one committed frame. A log begun this way spares the first commit the
// writing and syncing of the log's header.
constexpr ByteRun kLogRuns[] = {
    {0,
     "7\177\006\202\000-\342\030\000\000\020\000\000\000\000\000`\367k \363\202\271B\365R\372s\357\364"
     "U\013\000\000\000\001\000\000\000\026`\367k \363\202\271B\205\331=-\244\330\033\346SQLite format"
     " 3\000\020\000\002\002\000@  \000\000\000\004\000\000\000\026\000\000\000\000\000\000\000\000"
     "\000\000\000\016\000\000\000\004\000\000\000\000\000\000\000\024\000\000\000\001\000\000\000\001"
     "\000\000\000\001"sv},
    {151,
     "\004\000.c\001\005\000\000\000\001\017\373\000\000\000\000\026\017\373"sv},
    {4150,
     "\025\011"sv},
};
// As with the file, 4152 is the log's whole length as the maker read it, trailing zeros included.
alignas(8) constexpr auto kLog = spreadByteRuns<4152>(kLogRuns);

}  // namespace

// Returns a view over kFile, a namespace-scope constant whose storage lasts for the whole program.
// The view can be kept and passed on freely, and copying it copies no bytes.
std::string_view NewDatabaseImage::file() {
    return {kFile.data(), kFile.size()};
}

// Both images come from one creation: the log's frame was committed onto exactly this file. Only
// the two together are the state create() left, so one is not to be written without the other.
std::string_view NewDatabaseImage::log() {
    return {kLog.data(), kLog.size()};
}

}  // namespace zqb
