/*
 * Holds one constant table that pairs each text key with an argument count, so code can go through
 * the findings without running the checks. The counts must agree with the calls that make the
 * texts: a check that gains or loses an argument needs its count changed here too, since nothing
 * in the table ties the two together.
 */
#pragma once
// The validator's findings: every "$dav_" key with the number of arguments
// its text is formatted with, in the order the checks pass them.

#include <cstddef>

// Both members are plain constants and key points to a string literal, so the table needs no
// set-up before use and nothing in it is ever freed.
struct FindingKey {
  const char* key;
  // For example, $dav_val_arraywrongsize has 3: the tag name, the wanted size and the found size,
  // as in "The tag 'light-color' must hold 3 values, not 2."
  int arguments;
};

// The size is deduced from the entries, so a new key needs only its own line. Being inline, the
// table is one object however many sources include the header. Entries are grouped by the part
// that reports them, not sorted by key, so a search has to go through them in turn.
inline constexpr FindingKey kFindingKeys[] = {
    // The driver, the error handler's prefixes and the container.
    {"$dav_future_asset", 0},
    {"$dav_obsolete_water", 0},
    {"$dav_obsolete_vormasket", 0},
    {"$dav_eh_error", 0},
    {"$dav_eh_warning", 0},
    {"$dav_eh_message", 0},
    {"$dav_container_nokindtag", 0},
    {"$dav_container_nokindspecification", 0},
    {"$dav_container_typespecification", 2},
    // The tag walk, the binding and the writers.
    {"$dav_container_nodefinition", 2},
    {"$dav_container_obsoletetag", 2},
    {"$dav_container_oldcontainer", 0},
    {"$dav_container_nocontainerdefinition", 1},
    {"$dav_container_missingcontainer", 1},
    {"$dav_container_missingtag", 1},
    {"$dav_container_errorintemplate", 1},
    {"$dav_container_emptyname", 2},
    {"$dav_container_emptystringwarn", 2},
    {"$dav_container_emptystringerr", 2},
    {"$dav_container_emptycombobox", 2},
    {"$dav_container_emptylistbox", 2},
    {"$dav_container_notboolean", 2},
    {"$dav_container_noattparent", 1},
    {"$dav_container_notavalidpossibility", 3},
    {"$dav_container_notavalidpossibility2", 3},
    {"$dav_container_nosmoke", 0},
    {"$dav_container_nomeshext", 2},
    {"$dav_container_nopictureext", 2},
    {"$dav_container_noanimationext", 2},
    {"$dav_container_alias", 0},
    // The rules.
    {"$dav_val_arraywrongsize", 3},
    {"$dav_val_duplicatecontainername", 2},
    {"$dav_val_duplicatetagname", 2},
    {"$dav_val_file_dne", 1},
    {"$dav_file_outside_asset", 2},
    {"$dav_val_scriptfiledne", 1},
    {"$dav_val_texturefiledne", 1},
    {"$dav_val_texturefilenotspecified", 0},
    {"$dav_val_mustbeinlightcontainer", 1},
    {"$dav_val_musthavealightcontainer", 0},
    {"$dav_val_mustbeownparent", 2},
    {"$dav_val_notownparent", 0},
    {"$dav_val_mustbepaired", 2},
    {"$dav_val_nocollatemeshes", 2},
    {"$dav_val_not_type", 2},
    {"$dav_val_notype", 3},
    {"$dav_val_wrongtype", 3},
    {"$dav_val_notpositive", 1},
    {"$dav_val_notzero", 1},
    {"$dav_val_notwithinrange", 3},
    {"$dav_val_nullkuidwarn", 1},
    {"$dav_val_no_visible_mesh", 0},
    {"$dav_val_shadow_missing", 0},
    // The texture walk.
    {"$dav_non_ansi_texture", 1},
    {"$dav_duplicatetexture", 1},
    {"$dav_binary_texture_conversion_failed", 1},
    {"$dav_primaryalpha_notsamesize", 1},
    {"$dav_texture_failedload", 1},
    {"$dav_texture_notpower2", 1},
    {"$dav_texture_missing_primary", 2},
    {"$dav_texture_missing_alpha", 2},
    {"$dav_texture_outside_folder", 2},
    // The mesh checks.
    {"$dav_dm_unsupportedformat", 0},
    {"$dav_dm_animationfailed", 1},
    {"$dav_lm_performance_low_poly", 1},
    {"$dav_lm_performance_no_attachments", 1},
    {"$dav_lm_performance_single_lod", 1},
    {"$dav_mesh_animationfailedmesh", 1},
    {"$dav_mesh_animationfailedskeleton", 1},
    {"$dav_mesh_animationfailedres", 1},
    {"$dav_mesh_animationfailedobserver", 1},
    {"$dav_mesh_failedmaterial", 2},
    {"$dav_mesh_initialise_mesh", 1},
    {"$dav_mesh_load_mesh", 1},
    {"$dav_mesh_influence_count", 4},
    {"$dav_mesh_position_not_finite", 1},
    {"$dav_mesh_load_texture", 3},
    // Progress notes, never shown, are not formatted.
    {"$dav_mesh_successfulmesh", 0},
    {"$dav_mesh_successfulanimation", 0},
};
