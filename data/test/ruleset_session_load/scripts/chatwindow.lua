-- The chat the players play in: what arrives is only counted, as a player reads along.
local heard = 0;

function onReceiveMessage()
	heard = heard + 1;
end

function onDiceTotal()
	heard = heard + 1;
	return false, 0;
end
