-- Characters: making a new one and opening one's sheet, for the sidebar and the list of characters (the
-- package "Characters"). On a client the host makes the record and hands it over.

-- Characters asked of the host and not answered yet, by name ("" for a new one).
local aAsked = {};

-- On a client, opening a character of one's own also makes it the character one plays (and speaks as).
function openCharacter(node)
	if not (User.isHost() or User.isLocal()) and node.isOwner() then
		playCharacter(node.getName());
	end
	Interface.openWindow("charsheet", node);
end

function playCharacter(sId)
	if User.isOwnedIdentity(sId) then
		User.setCurrentIdentity(sId);
	elseif not aAsked[sId] then
		aAsked[sId] = true;
		User.requestIdentity(sId, "charsheet", "name", nil, onCharacterGranted);
	end
end

-- A new record with its sheet open, ready for a name. Alone, the character is one of the player's own,
-- kept in the local character file with the others. A client asks its host for the record: the host makes
-- it and gives it to the client as its character.
function createCharacter()
	if User.isLocal() then
		Interface.openWindow("charsheet", User.createLocalIdentity());
		return;
	end
	if User.isHost() then
		local node = DB.createChild("charsheet");
		Interface.openWindow("charsheet", node);
		return;
	end
	if not aAsked[""] then
		aAsked[""] = true;
		User.requestIdentity(nil, "charsheet", "name", nil, onNewCharacter);
	end
end

function onNewCharacter(bGranted, sId)
	aAsked[""] = nil;
	onCharacterGranted(bGranted, sId);
end

function onCharacterGranted(bGranted, sId)
	aAsked[sId] = nil;
	if bGranted then
		Interface.openWindow("charsheet", "charsheet." .. sId);
	end
end
