-- The launcher screen. Each list shows as many of its rows as fit the window; the arrows beside a heading
-- move the rows through a longer list. Everything it knows comes from the Launcher package.

-- The rows each list has on the screen, and how many of them fit (counted again whenever a list is shown).
local RULESET_ROW_COUNT = 14;
local CAMPAIGN_ROW_COUNT = 14;
local HISTORY_ROW_COUNT = 6;
local ROW_HEIGHT = 32;
local ROW_PITCH = 40;
local nRulesetRows = 7;
local nCampaignRows = 7;
local nHistoryRows = 4;

local LOADING_TEXTS = {
	"Unrolling the maps...",
	"Sharpening the pencils...",
	"Counting the dice...",
};

local aRulesets = {};
local nRulesetTop = 0;
local sRuleset = nil;

local aCampaigns = {};
local nCampaignTop = 0;
local sCampaign = nil;

local aHistory = {};
local nHistoryTop = 0;

local bJoining = false;

-- What the line below the lists says as the launcher opens (why a game ended, a data folder that cannot
-- be written).
local sOpeningNote = "";

local function trim(s)
	return (s or ""):match("^%s*(.-)%s*$");
end

-- Errors go to the screen and the log, as the plain text shown; an empty text clears the line.
local function showError(sText)
	status.setValue(sText);
	if sText ~= "" then
		print("Launcher: " .. sText);
	end
end

-- A top row kept inside the list: never past the last full page, never below zero.
local function clampTop(nTop, nCount, nRows)
	return math.max(0, math.min(nTop, nCount - nRows));
end

-- How many rows, the first at the top nFirstTop and one every 40, end above nLimit (at least one, at most
-- nCount).
local function rowsAbove(nFirstTop, nCount, nLimit)
	local nFit = math.floor((nLimit - nFirstTop - ROW_HEIGHT) / ROW_PITCH) + 1;
	return math.max(1, math.min(nCount, nFit));
end

-- The columns end 124 above the window's bottom; what sits below each list is held to that end (see
-- launcher.xml).
local function fitRows()
	local _, nHeight = self.getSize();
	-- Before the window has its place (during onInit) the counts for a 768 high window stand.
	if nHeight <= 0 then
		return;
	end
	local nColumnBottom = nHeight - 124;
	nRulesetRows = rowsAbove(124, RULESET_ROW_COUNT, nColumnBottom - 212);
	nCampaignRows = rowsAbove(124, CAMPAIGN_ROW_COUNT, nColumnBottom - 192);
	nHistoryRows = rowsAbove(394, HISTORY_ROW_COUNT, nColumnBottom - 8);
end

-- Fills the rows named sPrefix1..sPrefixN from the list, starting after nTop, and marks the chosen entry;
-- rows past nRows stay hidden.
local function showRows(sPrefix, nRows, nCount, aItems, nTop, fText, vChosen)
	for i = 1, nCount do
		local row = self[sPrefix .. i];
		local item = aItems[nTop + i];
		if item == nil or i > nRows then
			row.setVisible(false);
		else
			row.setText(fText(item));
			if item == vChosen then
				row.setFrame("rowhighlight", 8, 4, 8, 4);
			else
				row.setFrame("fieldframe", 8, 4, 8, 4);
			end
			row.setVisible(true);
		end
	end
end

local function showArrows(up, down, nTop, nCount, nRows)
	up.setVisible(nTop > 0);
	down.setVisible(nTop + nRows < nCount);
end

local function releaseText(nRelease)
	return string.format("Release %d.%d", math.floor(nRelease / 1000), nRelease % 1000);
end

local function showRulesetDetails()
	rulesetlogo.setVisible(false);
	if not sRuleset then
		rulesetname.setValue("No ruleset found");
		rulesetrelease.setValue("");
		rulesetauthor.setValue("");
		rulesetreplaces.setValue("");
		-- No ruleset could be put into a data folder that cannot be written: the note says so.
		if sOpeningNote ~= "" then
			rulesetdescription.setValue(sOpeningNote);
		else
			rulesetdescription.setValue("Put a ruleset into the rulesets folder of your data folder.");
		end
		return;
	end
	local tDetails = Launcher.getRulesetDetails(sRuleset) or {};
	rulesetname.setValue(sRuleset);
	-- A ruleset without a logo is no fault: the name is kept quietly and the logo stays hidden.
	rulesetlogo.setIcon("rulesetlogo_" .. sRuleset, true);
	rulesetlogo.setVisible(rulesetlogo.hasIcon());
	rulesetrelease.setValue(releaseText(Launcher.getRulesetVersion(sRuleset)));
	if (tDetails.author or "") ~= "" then
		rulesetauthor.setValue("By " .. tDetails.author);
	else
		rulesetauthor.setValue("");
	end
	local aReplaced = {};
	for sOld, sNew in pairs(Launcher.getRulesetConversions()) do
		if sNew == sRuleset then
			table.insert(aReplaced, sOld);
		end
	end
	table.sort(aReplaced);
	if #aReplaced > 0 then
		rulesetreplaces.setValue("Takes over from " .. table.concat(aReplaced, ", "));
	else
		rulesetreplaces.setValue("");
	end
	local sDescription = tDetails.description or "";
	if (tDetails.website or "") ~= "" then
		sDescription = sDescription .. "\n" .. tDetails.website;
	end
	rulesetdescription.setValue(sDescription);
end

local function showRulesets()
	fitRows();
	nRulesetTop = clampTop(nRulesetTop, #aRulesets, nRulesetRows);
	showRows("rulesetrow", nRulesetRows, RULESET_ROW_COUNT, aRulesets, nRulesetTop, tostring, sRuleset);
	showArrows(rulesetup, rulesetdown, nRulesetTop, #aRulesets, nRulesetRows);
end

local function showCampaigns()
	fitRows();
	nCampaignTop = clampTop(nCampaignTop, #aCampaigns, nCampaignRows);
	showRows("campaignrow", nCampaignRows, CAMPAIGN_ROW_COUNT, aCampaigns, nCampaignTop, tostring, sCampaign);
	showArrows(campaignup, campaigndown, nCampaignTop, #aCampaigns, nCampaignRows);
	nocampaigns.setVisible(#aCampaigns == 0);
	if sCampaign then
		campaignhint.setValue("Play alone and Host open this campaign; click it again to choose none.");
	elseif sRuleset then
		campaignhint.setValue("None chosen: Play alone opens the ruleset without a campaign.");
	else
		campaignhint.setValue("");
	end
end

local function historyText(tEntry)
	return tEntry.username .. " at " .. tEntry.address;
end

local function showHistory()
	fitRows();
	nHistoryTop = clampTop(nHistoryTop, #aHistory, nHistoryRows);
	showRows("historyrow", nHistoryRows, HISTORY_ROW_COUNT, aHistory, nHistoryTop, historyText, nil);
	for i = 1, HISTORY_ROW_COUNT do
		self["historyforget" .. i].setVisible(i <= nHistoryRows and aHistory[nHistoryTop + i] ~= nil);
	end
	showArrows(historyup, historydown, nHistoryTop, #aHistory, nHistoryRows);
	nohistory.setVisible(#aHistory == 0);
end

-- The campaigns of the chosen ruleset, by name; sKeep stays chosen when it is among them.
local function loadCampaigns(sKeep)
	aCampaigns = {};
	sCampaign = nil;
	if sRuleset then
		for sName, tProperties in pairs(Launcher.getCampaignList()) do
			if tProperties.ruleset == sRuleset then
				table.insert(aCampaigns, sName);
				if sName == sKeep then
					sCampaign = sName;
				end
			end
		end
	end
	table.sort(aCampaigns, function(a, b) return a:lower() < b:lower(); end);
	showCampaigns();
end

local function chooseRuleset(sName)
	sRuleset = sName;
	showRulesets();
	showRulesetDetails();
	loadCampaigns(Launcher.getLastCampaign());
end

local function showProgress(bShow, sText)
	progressbar.setVisible(bShow);
	progressfill.setVisible(bShow);
	progresstext.setVisible(bShow);
	progresstext.setValue(sText or "");
	cancel.setVisible(bShow);
	playalone.setEnabled(not bShow);
	host.setEnabled(not bShow);
	join.setEnabled(not bShow);
end

local function setProgressFill(nDone, nTotal)
	local nWidth = progressbar.getSize();
	local nFill = 0;
	if nTotal > 0 then
		nFill = math.floor(nWidth * math.min(nDone, nTotal) / nTotal);
	end
	progressfill.setAnchoredWidth(nFill);
end

-- The name typed on the right, remembered for the next start; nil (with a message) when empty.
local function takeUsername()
	local sName = trim(username.getValue());
	if sName == "" then
		showError("Enter your name on the right first.");
		return nil;
	end
	Launcher.setDefaultUsername(sName);
	return sName;
end

-- The way back from the frameless maximized window, which has no title bar of its own.
local function showRestoreWindow(bMaximized)
	restorewindow.setVisible(bMaximized);
end

-- The rows are counted again for the window's new size (a larger interface scale holds fewer).
local function refitLists()
	showRulesets();
	showCampaigns();
	showHistory();
end

function onInit()
	-- The window's size is an event of its face: the lists learn every size it takes, the first one
	-- included (during onInit the window has none yet).
	self.onSizeChanged = refitLists;
	sOpeningNote = Launcher.getSessionEndReason();
	showRestoreWindow(Interface.isFullScreen());
	Interface.onWindowMaximized = showRestoreWindow;
	version.setValue("Version " .. Launcher.getVersion():gsub("^v%.?", ""));
	username.setValue(Launcher.getDefaultUsername());
	Launcher.proposeLoadResources("desktopframe", "progressfill", "paletext", LOADING_TEXTS);

	aRulesets = Launcher.getRulesetList();
	-- The ruleset of the campaign played last, else the one last played on its own.
	local tLast = Launcher.loadCampaignProperties(Launcher.getLastCampaign());
	local sLastRuleset = (tLast and tLast.ruleset) or Launcher.getLastLocalCampaign();
	local sFirst = aRulesets[1];
	for i, sName in ipairs(aRulesets) do
		if sName == sLastRuleset then
			sFirst = sName;
			nRulesetTop = i - 1;
		end
	end
	chooseRuleset(sFirst);

	aHistory = Launcher.getConnectionHistory();
	if aHistory[1] then
		address.setValue(aHistory[1].address);
	end
	showHistory();
	showProgress(false);
	-- A game that ended without the user asking says why, and so does a data folder that cannot be
	-- written; otherwise the line starts empty.
	showError(sOpeningNote);
end


function scrollRulesets(nBy)
	nRulesetTop = nRulesetTop + nBy;
	showRulesets();
end

function scrollCampaigns(nBy)
	nCampaignTop = nCampaignTop + nBy;
	showCampaigns();
end

function scrollHistory(nBy)
	nHistoryTop = nHistoryTop + nBy;
	showHistory();
end

function chooseRulesetRow(nRow)
	local sName = aRulesets[nRulesetTop + nRow];
	if sName then
		showError("");
		chooseRuleset(sName);
	end
end

function chooseCampaignRow(nRow)
	local sName = aCampaigns[nCampaignTop + nRow];
	if sName then
		-- Choosing the chosen campaign again leaves none chosen.
		if sCampaign == sName then
			sCampaign = nil;
		else
			sCampaign = sName;
		end
		showError("");
		showCampaigns();
	end
end

function chooseHistoryRow(nRow)
	local tEntry = aHistory[nHistoryTop + nRow];
	if tEntry then
		address.setValue(tEntry.address);
		username.setValue(tEntry.username);
		showError("");
	end
end

function forgetHistoryRow(nRow)
	local tEntry = aHistory[nHistoryTop + nRow];
	if tEntry then
		Launcher.removeConnectionHistoryEntry(tEntry.username, tEntry.address);
		aHistory = Launcher.getConnectionHistory();
		showHistory();
	end
end

function createCampaign()
	if not sRuleset then
		showError("Choose a ruleset before making a campaign.");
		return;
	end
	local sName = trim(newcampaign.getValue());
	if sName == "" then
		showError("Type a name for the new campaign first.");
		return;
	end
	if Launcher.loadCampaignProperties(sName) ~= nil then
		showError("A campaign called '" .. sName .. "' exists already.");
		return;
	end
	Launcher.saveCampaignProperties(sName, { ruleset = sRuleset });
	newcampaign.setValue("");
	loadCampaigns(sName);
	for i, sListed in ipairs(aCampaigns) do
		if sListed == sName then
			nCampaignTop = i - 1;
		end
	end
	showCampaigns();
	if sCampaign == sName then
		showError("");
	else
		showError("The campaign '" .. sName .. "' could not be saved; the log tells why.");
	end
end

-- A password for one session, made here, given to nobody and kept nowhere.
local ONE_TIME_PASSWORD_LENGTH = 32;
local function oneTimePassword()
	local aChars = {};
	for i = 1, ONE_TIME_PASSWORD_LENGTH do
		aChars[i] = string.char(math.random(33, 126));
	end
	return table.concat(aChars);
end

-- A campaign keeps its data in its own folder only when it is hosted, so playing one alone starts it as
-- its host, locked with a password that nobody knows; without a chosen campaign the ruleset is played on
-- its own.
function playAlone()
	if not sRuleset then
		showError("Choose a ruleset to play.");
		return;
	end
	if not sCampaign then
		showError("");
		Launcher.startLocal(sRuleset, false);
		return;
	end
	local sName = takeUsername();
	if sName then
		showError("");
		local bStarted, sWhyNot = Launcher.startHost(sCampaign, sRuleset, sName, {}, oneTimePassword(), true);
		if not bStarted then
			showError(sWhyNot);
		end
	end
end

-- Hosting asks the players for the campaign's password, when its host set one (/password in the chat).
function hostCampaign()
	if not sCampaign then
		showError("Choose a campaign to host, or make a new one.");
		return;
	end
	local sName = takeUsername();
	if sName then
		showError("");
		local tProperties = Launcher.loadCampaignProperties(sCampaign) or {};
		-- A game port that cannot be listened on opens no session: the line says why.
		local bStarted, sWhyNot = Launcher.startHost(sCampaign, sRuleset, sName, {}, tProperties.password);
		if not bStarted then
			showError(sWhyNot);
		end
	end
end

-- The host refused the name (its text says why): the same Join works again once another name is typed.
local NAME_REFUSED = -1;
-- The password typed was not the game's (or the game asks for one and none was typed).
local PASSWORD_REFUSED = -2;
-- The host plays the game alone: no password opens it.
local PLAYED_ALONE = -3;
-- Nothing answered at the address and port.
local CONNECTION_FAILED = -6;
-- Another program of this data folder has the game's campaign open: the text says so, as for a host.
local CAMPAIGN_OPEN_ELSEWHERE = -20;

-- sTried is the address and port the program tried ("host:port").
local function onJoinFailed(_, sText, nResult, sTried)
	bJoining = false;
	showProgress(false);
	local sWhere = "";
	if sTried and sTried ~= "" then
		sWhere = " at " .. sTried;
	end
	if nResult == NAME_REFUSED then
		showError("The name '" .. trim(username.getValue()) .. "' was refused" .. sWhere .. ": " ..
			(sText or "the host gave no reason."));
		return;
	end
	if nResult == CAMPAIGN_OPEN_ELSEWHERE then
		showError(sText);
		return;
	end
	if nResult == PLAYED_ALONE then
		showError("The game" .. sWhere .. " is played alone: nobody can join it until its host hosts it.");
		return;
	end
	-- The password stays in its field, to be corrected.
	if nResult == PASSWORD_REFUSED then
		if password.getValue() == "" then
			showError("The game" .. sWhere .. " is locked with a password: ask its host for it, type it" ..
				" and press Join again.");
		else
			showError("The host refused the password" .. sWhere .. ": check it and press Join again.");
		end
		return;
	end
	if nResult == CONNECTION_FAILED and sWhere ~= "" then
		showError("Could not connect to " .. sTried ..
			". Check the address, the port and your network, then try again.");
		return;
	end
	sText = sText or "no answer from the host";
	-- The program's texts end in a full stop already.
	if not sText:match("[.!?]$") then
		sText = sText .. ".";
	end
	showError("Could not join the game" .. sWhere .. ": " .. sText);
end

local function onJoinProgress(_, bDone, nTotalKB, nReceivedKB)
	if bDone then
		setProgressFill(1, 1);
		progresstext.setValue("Download complete, opening the game...");
		return;
	end
	setProgressFill(nReceivedKB, nTotalKB);
	progresstext.setValue(string.format("Receiving the host's files: %d of %d KB", nReceivedKB, nTotalKB));
end

function joinHost()
	if bJoining then
		return;
	end
	local sAddress = trim(address.getValue());
	if sAddress == "" then
		showError("Type the host's address on the right first.");
		return;
	end
	local sName = takeUsername();
	if not sName then
		return;
	end
	-- What the name alone decides is told here, before the host is asked.
	local sWhy = Launcher.checkUserName(sName);
	if sWhy then
		showError(sWhy);
		return;
	end
	showError("");
	bJoining = true;
	setProgressFill(0, 0);
	showProgress(true, "Connecting to " .. sAddress .. "...");
	Launcher.startClient(sAddress, nil, sName, onJoinFailed, onJoinProgress, password.getValue());
end

function cancelJoin()
	if bJoining then
		Launcher.cancelClient();
	end
	bJoining = false;
	showProgress(false);
	showError("Joining cancelled.");
end

function exitLauncher()
	Launcher.exit();
end

-- Enter in a field does what its part of the screen is for.
function onFieldEnter(sField)
	if sField == "newcampaign" then
		createCampaign();
	elseif sField == "address" or sField == "password" then
		joinHost();
	end
end
