-- luacheck settings for the Lua in data/ (launcher, rulesets, test content).
-- Scripts run in Lua 5.1 with the program's script packages as globals; a script file defines its event
-- handlers (onInit, ...) and the functions its controls call as globals at its top level.
std = "lua51"
allow_defined_top = true
-- Those top-level functions are called by the program and by controls, never from the file itself.
ignore = { "131" }
max_line_length = 110

read_globals = {
    -- script packages
    "DB", "Debug", "Input", "Interface", "Launcher", "Extension", "Module", "User", "Comm", "Token",
    -- the steps of scenario tests (test runs only)
    "Scenario",
    -- the object a window or control script belongs to, and a control's window
    "self", "window",
}
-- A window's script gives its own face handlers of the events the face declares (onSizeChanged, ...).
globals = { self = { other_fields = true, read_only = false } }

-- Deliberately broken: the content check must report its syntax error.
exclude_files = { "data/test/content_broken_script/scripts/broken.lua" }

-- The launcher screen's controls, by the names its window class gives them.
files["data/launcher/scripts/launcher.lua"] = {
    read_globals = {
        "version", "username", "address", "password", "newcampaign", "status",
        "rulesetname", "rulesetrelease", "rulesetauthor", "rulesetreplaces", "rulesetdescription",
        "rulesetup", "rulesetdown", "campaignup", "campaigndown", "historyup", "historydown",
        "nocampaigns", "nohistory", "campaignhint", "rulesetlogo",
        "newcampaignlabel", "playergroup",
        "progressbar", "progressfill", "progresstext", "cancel", "playalone", "host", "join",
        "restorewindow",
    },
    -- Shows the restore button while the window is maximized without its frame.
    globals = { "Interface.onWindowMaximized" },
}

-- Reads the package of the ruleset it imports, and keeps a global to tell whether the scripts were reloaded.
files["data/test/ruleset_reload_steps/scripts/steps.lua"] = {
    read_globals = { "ReloadBase" },
    globals = { "loadedAt" },
}

-- Hands the module events handlers.
files["data/test/ruleset_module_share/scripts/session.lua"] = {
    globals = { "Module.onModuleAdded", "Module.onModuleUpdated", "Module.onModuleLoad", "Interface.onDesktopInit" },
}

-- Hands the module events and the desktop's build event their handlers.
files["data/test/ruleset_module_ownership/scripts/session.lua"] = {
    globals = { "Module.onModuleAdded", "Module.onModuleUpdated", "Interface.onDesktopInit" },
}

-- Hands the identity event a handler.
files["data/test/ruleset_identity_share/scripts/session.lua"] = {
    globals = { "User.onIdentityActivation" },
}

-- Hands the module events and the desktop's build event their handlers.
files["data/test/ruleset_module_fetch/scripts/fetch.lua"] = {
    globals = { "Module.onModuleAdded", "Module.onModuleUpdated", "Interface.onDesktopInit" },
}

-- Hands the desktop's build event a handler.
files["data/test/ruleset_chosen_files/scripts/export.lua"] = {
    globals = { "Interface.onDesktopInit" },
}

-- Hands a link into an unloaded module and the desktop's build event their handlers.
files["data/test/ruleset_reload_assets/scripts/session.lua"] = {
    globals = { "Module.onUnloadedReference", "Interface.onDesktopInit" },
}

-- Hands the desktop's build event a handler.
files["data/test/ruleset_window_places/scripts/places.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/ruleset_display_loss/scripts/loss.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/ruleset_save_crash/scripts/crash.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/extension_module_override/scripts/override.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/ruleset_shared_files/scripts/session.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/extension_module_steps/scripts/steps.lua"] = {
    globals = { "Interface.onDesktopInit" },
}
files["data/test/extension_registry_steps/scripts/registry.lua"] = {
    globals = { "Interface.onDesktopInit", "GlobalRegistry" },
}

-- Hands the desktop's build event a handler.
files["data/test/ruleset_bare_interface/scripts/steps.lua"] = {
    globals = { "Interface.onDesktopInit" },
}

-- Wayfarer's own script package, called from its windows.
files["data/rulesets/Wayfarer"] = {
    read_globals = { "Characters" },
}
-- Wayfarer's desktop package opens the chat and places windows as they open.
files["data/rulesets/Wayfarer/scripts/desktop.lua"] = {
    read_globals = { "Characters" },
    globals = { "Interface.onWindowOpened", "Interface.onDesktopInit" },
}

-- Wayfarer's modules window and bestiary: their controls, and the module events they hand handlers.
files["data/rulesets/Wayfarer/scripts/modulelist.lua"] = {
    read_globals = { "list" },
    globals = { "Module.onModuleAdded", "Module.onModuleUpdated" },
}
files["data/rulesets/Wayfarer/scripts/modulelist_entry.lua"] = {
    read_globals = { "thumbnail", "title", "byline", "status", "toggle", "players", "players_label" },
}
files["data/rulesets/Wayfarer/scripts/bestiary.lua"] = {
    read_globals = { "list" },
    globals = { "Module.onModuleUpdated" },
}

-- The network steps log the out-of-band messages that reach them.
files["data/test/ruleset_net_steps/scripts/session.lua"] = {
    globals = { "Comm.onReceiveOOBMessage" },
}

-- Hands the tokens' press and click events their handlers.
files["data/test/ruleset_token_release/scripts/release.lua"] = {
    globals = { "Token.onClickDown", "Token.onClickRelease" },
}
