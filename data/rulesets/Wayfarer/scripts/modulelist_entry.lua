-- One row of the list of modules: its name, author and state, the button that loads or unloads it and,
-- for the host, whether players may load it.

local sModule = "";
-- Set while the row shows a permission, so that showing it is not taken for a click.
local bShowing = false;
-- Set while the host's files are on their way, so that a fetch that ends without loading is told apart
-- from a module never asked for.
local bFetching = false;
local bFetchFailed = false;

function getModule()
	return sModule;
end

function setModule(sName)
	sModule = sName;
	-- A player's copy of the picture may still be on its way: it shows once it has come.
	thumbnail.setIcon("module_" .. sName, true);
	update();
end

local function statusText(tInfo)
	if tInfo.loading then
		return "Fetching from the host...";
	elseif tInfo.loaded then
		return "Loaded";
	elseif bFetchFailed then
		return "The host could not send it";
	end
	return "Not loaded";
end

function update()
	local tInfo = Module.getModuleInfo(sModule);
	if not tInfo then
		return;
	end
	title.setValue(tInfo.displayname);
	local aBy = {};
	if tInfo.author ~= "" then
		table.insert(aBy, "by " .. tInfo.author);
	end
	if tInfo.category ~= "" then
		table.insert(aBy, tInfo.category);
	end
	byline.setValue(table.concat(aBy, ", "));
	local bWaiting = not tInfo.loading and not tInfo.loaded;
	bFetchFailed = bWaiting and (bFetching or bFetchFailed);
	bFetching = tInfo.loading;
	status.setValue(statusText(tInfo));
	toggle.setText(tInfo.loaded and "Unload" or "Load");
	toggle.setVisible(not tInfo.loading);
	players.setVisible(User.isHost());
	players_label.setVisible(User.isHost());
	bShowing = true;
	players.setValue(tInfo.permission == "allow" and 1 or 0);
	bShowing = false;
end

function toggleLoaded()
	local tInfo = Module.getModuleInfo(sModule);
	if tInfo and tInfo.loaded then
		Module.deactivate(sModule);
	else
		Module.activate(sModule);
	end
	-- A player's module may now wait for the host's files; the package says nothing until they come.
	update();
end

-- Only the host decides; the package tells every player.
function setPlayersAllowed(bAllow)
	if not bShowing and User.isHost() then
		Module.setModulePermissions(sModule, bAllow, nil);
	end
end
