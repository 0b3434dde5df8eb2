-- The character sheet: every ability shows the modifier that its score gives, and the portrait shows the
-- character's picture once it has one.

-- The usual table: 10 and 11 give +0, every two points more or less move it by one.
function modifierFor(nScore)
	return math.floor((nScore - 10) / 2);
end

-- Called by an ability score when it changes, with the score control's name.
function updateModifier(sAbility)
	local score = self[sAbility];
	local modifier = self[sAbility .. "_mod"];
	if score and modifier then
		modifier.setValue(modifierFor(score.getValue()));
	end
end

local ABILITIES = { "strength", "dexterity", "constitution", "intelligence", "wisdom", "charisma" };

function onInit()
	for _, sAbility in ipairs(ABILITIES) do
		updateModifier(sAbility);
	end
	-- The icon is made for the character when its portrait arrives, and shown from then on.
	local node = self.getDatabaseNode();
	if node then
		self.portrait.setIcon("portrait_" .. node.getName() .. "_charsheet", true);
	end
end

-- The host may give any character a portrait, a player only their own.
function canChoosePortrait()
	local node = self.getDatabaseNode();
	if not node or User.isLocal() then
		return false;
	end
	return User.isHost() or node.isOwner();
end

function choosePortrait()
	if canChoosePortrait() then
		Interface.openWindow("portraitselect", self.getDatabaseNode());
	end
end
